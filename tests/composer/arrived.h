#pragma once
// The composer's Send pressed, and what aiosmtpd received for a recipient
// as Python's email package reads it (arrived_oracle.py).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>
#include <string>

#include "composer/mlsend.h"
#include "tests/composer/peer_inbox.h"

namespace arrived {

// Empty, with a failure, when nothing arrived for Recipient.
inline QJsonObject SendAndRead(composer::Tmlsend& m, const peerinbox::TPeer& peer, const std::string& recipient) {
    const std::set<std::string> before = peerinbox::Files(peer.inbox);
    m.BitBtn5Click(m.BitBtn5);
    const std::string eml = peerinbox::NewMessageTo(peer.inbox, before, recipient);
    EXPECT_FALSE(eml.empty()) << "aiosmtpd received nothing for " << recipient << ": " << m.StatusBar1->SimpleText();
    if (eml.empty()) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(peerinbox::Run(
                                       "/usr/bin/python3 " COMPOSER_TEST_DIR "/arrived_oracle.py " +
                                       peerinbox::ShellQuoted(eml))))
        .object();
}

}  // namespace arrived
