#pragma once
// Spam and white lists shaped as people keep blocklists (domains and
// addresses by the ten thousand, appended for years: "*@domain" masks,
// bare domains and addresses, words and phrases, a few masks with "*" or
// "?" inside, a few hundred "kwre:" expressions), and message rows that
// meet them as a mailbox does: some senders and links on the lists, most
// not, first lines of a few hundred bytes to a few kilobytes, some of them
// in other scripts. The same seed gives the same files and rows.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mailbox/msgrows.h"

namespace bench {

class SpamLists {
public:
    explicit SpamLists(unsigned seed = 76) : rnd_(seed) {}

    // Lines of a spam list: Expressions of them "kwre:" lines, the rest
    // masks, domains, addresses and words in blocklist proportions, each
    // line once (lists are cleaned now and then), in no order (appended over
    // the years).
    std::vector<std::string> spam(int lines, int expressions) {
        std::vector<std::string> out;
        std::set<std::string> seen;
        auto add = [&](std::string line) {
            if (seen.insert(line).second) out.push_back(std::move(line));
        };
        while (static_cast<int>(out.size()) < lines - expressions) {
            const int kind = below(100);
            const std::string d = domain(true);
            std::string line;
            if (kind < 50) line = "*@" + d;
            else if (kind < 65) line = d;
            else if (kind < 73) line = user() + "@" + d;
            else if (kind < 78) line = "*." + d;
            else if (kind < 88) line = phrase();
            else if (kind < 95) line = "*" + spamWord() + "*";
            else if (kind < 98) line = withQuestion(spamWord());
            else line = spamWord() + "*" + spamWord();
            if (kind < 78) listed_.push_back(d);
            // Written by hand over years: letter case and blanks vary.
            if (chance(3)) line = upper(line);
            if (chance(2)) line = " " + line + "  ";
            add(line);
        }
        for (int i = 0; static_cast<int>(out.size()) < lines; ++i) add("kwre:" + expression(i));
        std::shuffle(out.begin(), out.end(), rnd_);
        return out;
    }

    // The ten lines of a short list: the usual words and a mask or two.
    std::vector<std::string> shortList() {
        return {"viagra", "casino", "*@" + listedDomain(), "lottery winner", "kwre:\\bcrypto\\s+invest",
                "cheap meds", "*unsubscribe here*", "kwre:^\\[spam\\]", "v?agra", "*.ru"};
    }

    // A white list: "#" lines for the lists one is on (To), the rest the
    // people and companies one hears from (From).
    std::vector<std::string> white(int lines) {
        std::vector<std::string> out;
        for (int i = 0; i < lines; ++i) {
            const int kind = below(100);
            if (kind < 30) out.push_back("#" + listAddress(i));
            else if (kind < 60) out.push_back("*@" + whiteDomain(i));
            else out.push_back(user() + "@" + whiteDomain(i));
        }
        whiteCount_ = lines;
        return out;
    }

    // Rows 0..Rows-1 of a store that holds them, numbered from 1.
    void fill(mailbox::TRowStore& store, int rows) {
        for (int i = 0; i < rows; ++i) {
            mailbox::TMsgRow& r = store.Row(i);
            r = mailbox::TMsgRow{};
            r.MessageNo = i + 1;
            r.Size = 2000 + below(100000);
            const int who = below(100);
            const std::string from = who < 18 && !listed_.empty() ? user() + "@" + listedDomain()
                                     : who < 24 && whiteCount_ ? user() + "@" + whiteDomain(below(whiteCount_))
                                                               : user() + "@" + domain();
            store.SetText(i, mailbox::rtFrom, name() + " <" + from + ">");
            const int to = below(100);
            store.SetText(i, mailbox::rtTo,
                          to < 85 ? "Me Myself <me@mycompany.example>"
                          : to < 95 && whiteCount_ ? listAddress(below(whiteCount_))
                                                   : user() + "@" + domain());
            store.SetText(i, mailbox::rtSubject, subject(who < 18));
            store.SetText(i, mailbox::rtFirstlines, firstLines(who < 18));
            store.SetText(i, mailbox::rtCharset, "utf-8");
        }
    }

private:
    std::mt19937 rnd_;
    std::vector<std::string> listed_;
    int whiteCount_ = 0;

    int below(int n) { return static_cast<int>(rnd_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
    }
    static std::string upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    }

    std::string syllables(int n) {
        static const std::vector<std::string> s = {"ka", "lo", "mi", "zu", "ra", "ne", "ti", "po", "sa", "ve", "qu",
                                                   "xi", "do", "fe", "gu", "bo", "ly", "wa", "der", "mon", "tas", "bri",
                                                   "ex", "ul", "on", "ar", "pin", "cor"};
        std::string w;
        for (int i = 0; i < n; ++i) w += pick(s);
        return w;
    }
    // A domain of the lists' kind (any ending), or of the mail people get
    // (the common endings).
    std::string domain(bool listed = false) {
        static const std::vector<std::string> tlds = {"com", "net", "org", "ru", "cn", "top", "xyz", "info", "biz",
                                                      "co", "io", "online", "site", "club", "shop", "com.br", "co.uk"};
        static const std::vector<std::string> common = {"com", "net", "org", "de", "fr", "co.uk", "edu", "io"};
        std::string d = syllables(2 + below(3));
        if (chance(20)) d += std::to_string(below(1000));
        if (chance(15)) d = pick(std::vector<std::string>{"mail", "news", "info", "promo", "mx"}) + "." + d;
        return d + "." + pick(listed ? tlds : common);
    }
    std::string listedDomain() { return listed_.empty() ? domain() : pick(listed_); }
    std::string whiteDomain(int i) { return "partner" + std::to_string(i % 97) + ".example"; }
    std::string listAddress(int i) { return "announce" + std::to_string(i % 53) + "@lists.example"; }
    std::string user() {
        static const std::vector<std::string> u = {"info", "sales", "noreply", "news", "offers", "support", "admin",
                                                   "hello", "team", "billing"};
        return chance(50) ? pick(u) : syllables(2) + (chance(40) ? std::to_string(below(100)) : "");
    }
    std::string name() {
        static const std::vector<std::string> n = {"Anna Berg", "Tom Hall", "\xc3\x89mile Durand", "J\xc3\xbcrgen Weiss",
                                                   "\xd0\x9e\xd0\xbb\xd1\x8c\xd0\xb3\xd0\xb0", "Maria Rossi", "Best Deals",
                                                   "Customer Service", "Li Wei", "S\xc3\xb8ren Kj\xc3\xa6r"};
        return pick(n);
    }
    // Words of spam as blocklists hold them: a stem, written in any of the
    // ways that slip past the plain word, with a brand, a number or a word
    // before or after.
    std::string spamWord() {
        static const std::vector<std::string> stems = {
            "viagra", "cialis", "casino", "lottery", "winner", "bitcoin", "crypto", "loan", "mortgage", "pharmacy",
            "replica", "rolex", "diet", "weightloss", "jackpot", "bonus", "forex", "investment", "inheritance",
            "beneficiary", "unclaimed", "prize", "refinance", "payday", "dating", "singles", "enlargement", "pills",
            "meds", "discount", "clearance", "giveaway", "poker", "roulette", "slots", "keto", "supplement", "vaping",
            "sweepstakes", "airdrop", "nft", "token", "trading", "signals", "escort", "webcam", "followers", "likes",
            "seo", "backlinks", "essay", "diploma", "visa", "greencard", "timeshare", "warranty", "solar", "insurance"};
        static const std::vector<std::string> around = {"cheap", "best", "free", "top", "mega", "ultra", "hot",
                                                        "pro", "super", "vip", "online", "now", "deal", "shop",
                                                        "club", "king", "star", "zone", "hub", "max"};
        std::string w = pick(stems);
        if (chance(30)) {
            static const std::string from = "aeiols", to = "4310!5";
            for (char& c : w)
                if (chance(30) && from.find(c) != std::string::npos) c = to[from.find(c)];
        }
        const int how = below(10);
        if (how < 3) w = pick(around) + w;
        else if (how < 6) w += pick(around);
        if (chance(40)) w += std::to_string(below(1000));
        return w;
    }
    std::string phrase() {
        static const std::vector<std::string> p = {"act now", "limited time", "click here", "risk free", "100% free",
                                                   "no prescription", "work from home", "earn money", "double your",
                                                   "million dollars", "wire transfer", "dear friend", "you have won",
                                                   "order today", "special promotion", "best price", "buy direct"};
        return chance(60) ? spamWord() : pick(p) + " " + spamWord();
    }
    std::string withQuestion(std::string w) {
        if (w.size() > 5) w[1 + static_cast<size_t>(below(static_cast<int>(w.size()) - 2))] = '?';
        return w;
    }
    // The I-th expression: most ask for words of their own; a few shapes
    // without a word (numbers, addresses, repeated groups) once each.
    std::string expression(int i) {
        switch (i) {
        case 0: return "\\d{10,}";
        case 1: return "[a-z0-9._%+-]+@[a-z0-9.-]+\\.(?:ru|cn|top|xyz)\\b";
        case 2: return "(\\w+\\.)+(?:top|xyz|click)$";
        case 3: return "v[i1!|]agr[a@4]";
        case 4: return "\\$\\d+(,\\d{3})*(\\.\\d\\d)?\\s*(?:usd|dollars)";
        default: break;
        }
        const std::string a = spamWord(), b = spamWord();
        switch (below(10)) {
        case 0: return "\\b" + a + "\\b";
        case 1: return a + "\\s+" + b;
        case 2: return "^\\[?" + a + "\\]?";
        case 3: return "(?:" + a + "|" + b + "|" + spamWord() + ")\\s*(?:online|now|free)";
        case 4: return "https?://[^\\s/]*" + a + "\\.";
        case 5: return a + ".{0,20}" + b;
        case 6: return "^re:\\s*" + a;
        case 7: return a + "!{2,}";
        case 8: return "\\$\\d+\\s*" + a;
        default: return "\\b(?:" + a + "|" + b + ")\\b";
        }
    }
    std::string subject(bool spammy) {
        static const std::vector<std::string> w = {"invoice", "Meeting", "report", "budget", "lunch", "news", "update",
                                                   "Re:", "Fwd:", "urgent", "weekly", "team", "project", "order",
                                                   "delivery", "photos", "holiday", "agenda", "contract", "question"};
        std::string s;
        for (int k = 2 + below(5); k > 0; --k) s += (s.empty() ? "" : " ") + (spammy && chance(30) ? spamWord() : pick(w));
        if (chance(10)) s += " #" + std::to_string(below(100000));
        return s;
    }
    std::string firstLines(bool spammy) {
        static const std::vector<std::string> w = {
            "the", "and", "we", "will", "meeting", "tomorrow", "please", "find", "attached", "report", "thanks",
            "regards", "see", "you", "at", "office", "project", "budget", "about", "next", "week", "call", "me",
            "schedule", "review", "document", "\xc3\xa0", "bient\xc3\xb4t", "f\xc3\xbcr", "gr\xc3\xbc\xc3\x9f" "e",
            "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "hello", "team", "update", "order", "shipping"};
        std::string t;
        for (int line = 3 + below(28); line > 0; --line) {
            for (int k = 5 + below(10); k > 0; --k) {
                if (spammy && chance(8)) t += spamWord() + " ";
                else if (chance(2)) t += "https://www." + (spammy ? listedDomain() : domain()) + "/p?id=" +
                                         std::to_string(below(99999)) + " ";
                else t += pick(w) + " ";
            }
            t += "\r\n";
        }
        return t;
    }
};

}  // namespace bench
