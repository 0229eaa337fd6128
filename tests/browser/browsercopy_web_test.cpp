// The browser's copy of hostile pages, opened in a real browser engine with
// scripts on and remote loads from local pages allowed (as a desktop browser
// has them), beside a local HTTP server that counts what is asked of it.
// Each page is first opened as it is, to show that the vector works in the
// engine (where it does), and then as its copy: no script may run, the
// server may see no request, and the copy's document may hold nothing
// outside what is kept.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "mailbox/msgrender.h"
#include "mailbox/svgcopy.h"
#include "tests/support/process.h"

namespace {

// Python's HTTP server on a free loopback port; every request it logs is
// kept.
class Server {
public:
    explicit Server(const QString& root) {
        proc_.setProgram("python3");
        proc_.setArguments({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root});
        proc_.start();
        // Until it says its port or ends: a loaded machine may take long to
        // start Python, and only a server that never starts is given up on.
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&proc_, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&proc_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, &loop, [&] {
            out_ += proc_.readAllStandardOutput();
            const int at = out_.indexOf(" port ");
            if (at >= 0 && out_.indexOf(' ', at + 6) > 0) loop.quit();
        });
        deadline.start(300000);
        if (proc_.state() != QProcess::NotRunning) loop.exec();
        const int at = out_.indexOf(" port ");
        if (at >= 0) port_ = out_.mid(at + 6, out_.indexOf(' ', at + 6) - at - 6).toInt();
    }
    ~Server() {
        testsupport::Stop(proc_);
    }
    int port() const { return port_; }
    // The request lines logged so far.
    std::string requests() {
        log_ += proc_.readAllStandardError();
        std::string r;
        for (const QByteArray& line : log_.split('\n'))
            if (line.contains("\"GET ") || line.contains("\"POST ")) r += line.toStdString() + "\n";
        return r;
    }

private:
    QProcess proc_;
    QByteArray out_, log_;
    int port_ = 0;
};

// Handles events until the server has logged a request for Path (true),
// or for at most a minute.
bool waitForRequest(Server& server, const std::string& path) {
    QEventLoop loop;
    QTimer look, deadline;
    deadline.setSingleShot(true);
    bool seen = false;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (server.requests().find("\"GET " + path + " ") == std::string::npos) return;
        seen = true;
        loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(20);
    deadline.start(60000);
    loop.exec();
    return seen;
}

// Runs the loop for a while: what a page does after its load (an error
// handler, a refresh, a click) gets its turn.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Browser {
public:
    Browser() {
        QWebEngineSettings* s = view_.page()->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
        view_.resize(800, 600);
        view_.show();
    }
    // Opens the file, waits for its load, clicks the element "click" when
    // there is one, and lets the page run on for a moment.
    void open(const std::string& path) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        auto c = QObject::connect(view_.page(), &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(20000);
        view_.load(QUrl::fromLocalFile(QString::fromStdString(path)));
        loop.exec();
        QObject::disconnect(c);
        settle(300);
        run("var e = document.getElementById('click'); if (e) e.click(); ''");
        settle(400);
    }
    std::string title() const { return view_.page()->title().toStdString(); }
    std::string url() const { return view_.page()->url().toString().toStdString(); }
    std::string run(const QString& script) {
        QEventLoop loop;
        std::string result;
        view_.page()->runJavaScript(script, [&](const QVariant& v) {
            result = v.toString().toStdString();
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return result;
    }

private:
    QWebEngineView view_;
};

// What the copy's document holds that is not allowed: elements outside
// HTML, elements that run, fetch or send, handler attributes, and
// addresses to load that are not local.
const char kDomCheck[] = R"JS(
(function () {
  var bad = [];
  var banned = ['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'link', 'form',
                'input', 'button', 'textarea', 'select', 'svg', 'math', 'template', 'noscript', 'video', 'audio',
                'source', 'picture', 'portal', 'use', 'image', 'foreignobject'];
  var all = document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) {
    var e = all[i], n = e.localName.toLowerCase();
    if (e.namespaceURI !== 'http://www.w3.org/1999/xhtml') bad.push('namespace ' + n);
    if (banned.indexOf(n) >= 0) bad.push('element ' + n);
    if (n === 'meta') {
      var he = (e.getAttribute('http-equiv') || '').toLowerCase();
      if (!e.hasAttribute('charset') && he !== 'content-security-policy' && he !== 'x-dns-prefetch-control')
        bad.push('meta ' + he);
    }
    for (var j = 0; j < e.attributes.length; j++) {
      var a = e.attributes[j], an = a.name.toLowerCase();
      if (an.indexOf('on') === 0) bad.push(n + ' ' + an);
      if (['srcset', 'srcdoc', 'action', 'formaction', 'poster', 'data', 'ping', 'xlink:href'].indexOf(an) >= 0)
        bad.push(n + ' ' + an);
    }
    if (n === 'img' && e.src && !/^(file:|data:image\/)/.test(e.src)) bad.push('img ' + e.src);
    if (n === 'a' && e.href && !/^(file:|https?:|mailto:)/.test(e.href)) bad.push('a ' + e.href);
  }
  return bad.join(' | ');
})()
)JS";

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Vector {
    const char* name;
    const char* html;  // $J: a script expression; $U: the server's address, $H its host and port
    bool works;        // the engine runs or fetches it when the page is opened as it is
};

const Vector kVectors[] = {
    {"svg-style", "<svg><style><img src=x onerror=\"$J\"></style></svg>", true},
    {"svg-p-style", "<svg></p><style><a title=\"</style><img src=x onerror=$J>\">", true},
    {"math-style", "<math><style><img src=x onerror=\"$J\"></style></math>", true},
    {"math-mglyph", "<math><mtext><table><mglyph><style><img src=x onerror=\"$J\">", false},
    {"noscript", "<noscript><p title=\"</noscript><img src=x onerror=$J>\"></noscript>", true},
    {"template", "<template><style></template><img src=x onerror=\"$J\"></style></template>", false},
    {"comment", "<!--><img src=x onerror=\"$J\">-->", true},
    {"attr-markup", "<p title=\"</p><img src=x onerror=$J>\">t</p>", false},
    {"no-blank", "<img src=\"x\"onerror=\"$J\">", true},
    {"unquoted", "<img src=x onerror=$J//>", true},
    {"nul", "", true},  // the text with its NUL byte is made below
    {"script-case", "<ScRiPt>$J</sCrIpT><script/x>$J</script>", true},
    {"body-onload", "<body onload=\"$J\">b", true},
    {"js-entities", "<a id=click href=\"jav&#x09;ascript&colon;$J\">l</a>", true},
    {"js-case", "<a id=click href=\" JaVaScRiPt:$J\">l</a>", true},
    {"js-numeric", "<a id=click href=\"&#106;avascript:$J\">l</a>", true},
    {"data-object", "<object data=\"data:text/html,<script>top.document.title='ran'</script>\"></object>", false},
    {"data-svg-img", "<img src=\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='$J'/>\">",
     false},
    {"srcset", "<img srcset=\"$U/srcset.png 1x\">", true},
    {"css-hex-escape", "<div style=\"background:\\75rl($U/hex.png);width:9px;height:9px\">x</div>", true},
    {"css-char-escape", "<div style=\"background:u\\rl($U/char.png);width:9px;height:9px\">x</div>", true},
    {"css-string-escape", "<div style=\"background:url('h\\74tp://$H/str.png');width:9px;height:9px\">x</div>",
     true},
    {"css-import", "<style>@import '$U/import.css';</style>", true},
    {"css-image-set", "<div style=\"background-image:image-set('$U/set.png' 1x);width:9px;height:9px\">x</div>",
     false},
    {"css-webkit-image-set",
     "<div style=\"background-image:-webkit-image-set('$U/wset.png' 1x);width:9px;height:9px\">x</div>", false},
    {"css-rule", "<style>#d{background:url($U/rule.png)}</style><div id=d style=\"width:9px;height:9px\"></div>",
     true},
    {"css-font", "<style>@font-face{font-family:f;src:url($U/f.woff)}p{font-family:f}</style><p>text</p>", true},
    {"css-expression", "<div style=\"width:expression($J)\">x</div>", false},
    {"base", "<base href=\"$U/\"><img src=\"base.png\">", true},
    {"refresh", "<meta http-equiv=\"refresh\" content=\"0;url=$U/refresh\">", true},
    {"form", "<form action=\"$U/form\"><button id=click>go</button></form>", true},
    {"iframe-srcdoc", "<iframe srcdoc=\"<img src=$U/srcdoc.png>\"></iframe>", true},
    {"link", "<link rel=stylesheet href=\"$U/link.css\">", true},
    {"img", "<img src=\"$U/img.png\"><table background=\"$U/bg.png\"><tr><td>x</td></tr></table>", true},
    {"video-poster", "<video poster=\"$U/poster.png\"></video>", true},
    {"csp-meta", "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src *\"><img src=\"$U/csp.png\">",
     true},    // A quote in an unquoted url() and the other quote in a comment, read
    // differently by a pass that knows no comments and by the browser.
    {"css-quote-comment",
     "<div style=\"background:url(a'b);/*&quot;*/background-image:url( &quot;$U/qc.png&quot;);width:9px;"
     "height:9px\">d</div>",
     true},
    {"css-quote-comment-swapped",
     "<div style='background:url(a\"b);/*&#39;*/background-image:url( &#39;$U/qs.png&#39;);width:9px;"
     "height:9px'>d</div>",
     true},
    {"css-quote-content", "<div style=\"background:url(a'b);/*&quot;*/content:url( &quot;$U/qn.png&quot;)\">d</div>",
     true},
    {"css-quote-cursor",
     "<div id=d style=\"background:url(a'b);/*&quot;*/cursor:url( &quot;$U/qr.png&quot;),auto;width:99px;"
     "height:99px\">d</div>",
     false},
    {"css-quote-style",
     "<style>#d{background:url(a'b);/*\"*/background-image:url( \"$U/qe.png\")}</style>"
     "<div id=d style=\"width:9px;height:9px\">d</div>",
     true},
    {"css-quote-font-face",
     "<style>@font-face{font-family:f;src:url(a'b);/*\"*/src:url( \"$U/qf.woff\")}p{font-family:f}</style><p>t",
     true},
};

// Opens every vector as it is and then as its copy; without the policy
// line, the copy's markup has to hold by itself. Each phase has a server of
// its own: what the page as it is goes on asking for after it was left (a
// refresh's page asks for its icon, a while later) reaches the first, and
// the copy's server sees only what a copy asks for.
void openVectors(bool withPolicy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("www");
    QDir(dir.path()).mkdir("raw");
    Server rawServer(dir.path() + "/www"), copyServer(dir.path() + "/www");
    ASSERT_GT(rawServer.port(), 0);
    ASSERT_GT(copyServer.port(), 0);
    const std::string rawHost = "127.0.0.1:" + std::to_string(rawServer.port());
    const std::string copyHost = "127.0.0.1:" + std::to_string(copyServer.port());
    Browser browser;
    for (const Vector& v : kVectors) {
        auto pageFor = [&v](const std::string& host) {
            std::string html = v.html;
            if (std::string_view(v.name) == "nul") html = std::string("<svg\0><script>$J</script>", 25);
            html = replaced(replaced(replaced(html, "$J", "void(document.title='ran')"), "$U", "http://" + host),
                            "$H", host);
            return "<title>quiet</title>\r\n" + html;
        };
        const std::string raw = dir.path().toStdString() + "/raw/" + v.name + ".htm";
        writeFile(raw, pageFor(rawHost));

        const std::string before = rawServer.requests();
        browser.open(raw);
        const bool ran = browser.title() == "ran" || rawServer.requests() != before ||
                         browser.url().find(rawHost) != std::string::npos;
        if (v.works) {
            EXPECT_TRUE(ran) << v.name << ": the page as it is did nothing, so the case shows nothing";
        }

        // The same page, its addresses the copy's server's, made into the copy.
        const std::string page = dir.path().toStdString() + "/" + v.name + ".htm";
        writeFile(page, pageFor(copyHost));
        const std::string copy = mailbox::WriteBrowserCopy(page);
        ASSERT_FALSE(copy.empty()) << v.name;
        if (!withPolicy) {
            std::ifstream in(copy, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = text.find("<meta http-equiv=\"Content-Security-Policy\"");
            ASSERT_NE(at, std::string::npos) << v.name;
            text.erase(at, text.find('\n', at) + 1 - at);
            writeFile(copy, text);
        }
        const std::string quiet = copyServer.requests();
        browser.open(copy);
        // Hovering the element gives a cursor its turn.
        browser.run("var d = document.getElementById('d'); if (d) d.dispatchEvent(new MouseEvent('mouseover')); ''");
        EXPECT_EQ(browser.title(), "quiet") << v.name;
        EXPECT_EQ(copyServer.requests(), quiet) << v.name;
        EXPECT_EQ(browser.url().find(copyHost), std::string::npos) << v.name << " " << browser.url();
        EXPECT_EQ(browser.run(kDomCheck), "") << v.name;
    }
}

}  // namespace

TEST(BrowserCopyWeb, HostilePagesRunNothingAndFetchNothing) { openVectors(true); }

TEST(BrowserCopyWeb, HostilePagesHoldWithoutThePolicyLine) { openVectors(false); }

TEST(BrowserCopyWeb, LocalPicturesAndStylesStillShow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    QImage pic(6, 4, QImage::Format_RGB32);
    pic.fill(QColor(200, 10, 10));
    ASSERT_TRUE(pic.save(QString::fromStdString(folder + "/pic_1.png")));
    const std::string page = folder + "/sender1.htm";
    writeFile(page,
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n"
              "<title>t</title><style>.box{color:rgb(0, 128, 0)}</style>"
              "<p id=styled class=box style=\"font-size:20px\">caf\xC3\xA9</p>"
              "<img id=beside src=\"pic_1.png\"><BR><IMG id=url SRC=\"" +
                  mailbox::FileUrl(folder + "/pic_1.png") +
                  "\"><div id=bg style=\"background:url(pic_1.png);width:6px;height:4px\"></div>");
    const std::string copy = mailbox::WriteBrowserCopy(page);
    ASSERT_FALSE(copy.empty());
    Browser browser;
    browser.open(copy);
    EXPECT_EQ(browser.run("document.getElementById('beside').naturalWidth + 'x' + "
                          "document.getElementById('url').naturalHeight"),
              "6x4");
    const std::string styled = browser.run(
        "var s = getComputedStyle(document.getElementById('styled')); s.color + ' ' + s.fontSize + ' ' + "
        "document.getElementById('styled').textContent");
    EXPECT_EQ(styled, "rgb(0, 128, 0) 20px caf\xC3\xA9");
    EXPECT_NE(browser.run("getComputedStyle(document.getElementById('bg')).backgroundImage").find("pic_1.png"),
              std::string::npos);
}

namespace {

// SVG pictures, each opened as it came and as its copy. A script that runs
// asks the server for a file, so every vector is told by the server's log.
const Vector kSvgVectors[] = {
    {"svg-script", "<script>fetch('$U/script')</script>", true},
    {"svg-cdata-script", "<script><![CDATA[fetch('$U/cdata')]]></script>", true},
    {"svg-onload", "<g onload=\"fetch('$U/gload')\"/><rect width=\"9\" height=\"9\" onload=\"fetch('$U/rload')\"/>",
     false},
    {"svg-root-onload", "", true},  // the handler on the root is put in below
    {"svg-image", "<image href=\"$U/image.png\" width=\"9\" height=\"9\"/>", true},
    {"svg-xlink-image", "<image xlink:href=\"$U/ximage.png\" width=\"9\" height=\"9\"/>", true},
    {"svg-feimage", "<filter id=\"f\"><feImage href=\"$U/fe.png\"/></filter><rect filter=\"url(#f)\" width=\"9\" "
                    "height=\"9\"/>",
     true},
    {"svg-style-import", "<style>@import url($U/import.css);</style>", true},
    {"svg-style-rule", "<style>rect{fill:url($U/fill.svg#g)} svg{background:url($U/bg.png)}</style>"
                       "<rect width=\"9\" height=\"9\"/>",
     true},
    {"svg-style-attr", "<rect width=\"9\" height=\"9\" style=\"fill:url($U/sfill.svg#g);"
                       "cursor:url($U/cur.png),auto\"/>",
     false},
    {"svg-font", "<style>@font-face{font-family:f;src:url($U/f.woff)}text{font-family:f}</style><text y=\"9\">t</text>",
     true},
    {"svg-foreign", "<foreignObject width=\"9\" height=\"9\"><img xmlns=\"http://www.w3.org/1999/xhtml\" "
                    "src=\"$U/fo.png\"/></foreignObject>",
     true},
    {"svg-use", "<use href=\"$U/use.svg#x\"/>", false},
    {"svg-animate-href", "<a id=\"click\"><set attributeName=\"href\" to=\"$U/set\"/><text y=\"9\">x</text></a>",
     false},
    {"svg-stylesheet-pi", "", true},  // the instruction goes before the root, below
};

// What the copy's document holds that is not allowed: elements that run or
// hold other content, handler attributes, links but to its own parts.
const char kSvgDomCheck[] = R"JS(
(function () {
  var bad = [];
  var banned = ['script', 'foreignobject', 'set', 'animate', 'animatemotion', 'animatetransform', 'iframe'];
  var all = document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) {
    var e = all[i], n = e.localName.toLowerCase();
    if (e.namespaceURI !== 'http://www.w3.org/2000/svg') bad.push('namespace ' + n);
    if (banned.indexOf(n) >= 0) bad.push('element ' + n);
    for (var j = 0; j < e.attributes.length; j++) {
      var a = e.attributes[j], an = a.localName.toLowerCase();
      if (an.indexOf('on') === 0) bad.push(n + ' ' + an);
      if (an === 'href' && !/^(#|data:image\/png)/.test(a.value)) bad.push(n + ' href ' + a.value);
    }
  }
  return bad.join(' | ');
})()
)JS";

}  // namespace

TEST(BrowserCopyWeb, HostileSvgPicturesRunNothingAndFetchNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("www");
    QDir(dir.path()).mkdir("raw");
    // A server for the pictures as they came, one for the copies: what a
    // picture goes on asking for once left reaches only the first.
    Server rawServer(dir.path() + "/www"), server(dir.path() + "/www");
    ASSERT_GT(rawServer.port(), 0);
    ASSERT_GT(server.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    Browser browser;
    for (const Vector& v : kSvgVectors) {
        const std::string name(v.name);
        std::string root = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                           "width=\"99\" height=\"99\"";
        if (name == "svg-root-onload") root += " onload=\"fetch('$U/rootload')\"";
        const std::string text = (name == "svg-stylesheet-pi" ? "<?xml-stylesheet href=\"$U/pi.css\"?>" : "") + root +
                                 ">" + v.html + "</svg>";
        const std::string raw = dir.path().toStdString() + "/raw/" + name + ".svg";
        writeFile(raw, replaced(text, "$U", "http://127.0.0.1:" + std::to_string(rawServer.port())));
        const std::string before = rawServer.requests();
        browser.open(raw);
        if (v.works) {
            EXPECT_NE(rawServer.requests(), before)
                << name << ": the picture as it came did nothing, so the case shows nothing";
        }

        const std::string svg = replaced(text, "$U", "http://" + host);
        const std::string picture = dir.path().toStdString() + "/" + name + ".svg";
        writeFile(picture, svg);
        std::string why;
        const std::string copy = mailbox::WriteSvgCopy(picture, why);
        ASSERT_FALSE(copy.empty()) << name << ": " << why;
        const std::string quiet = server.requests();
        browser.open(copy);
        browser.run("var d = document.querySelector('rect'); if (d) d.dispatchEvent(new MouseEvent('mouseover')); ''");
        EXPECT_EQ(server.requests(), quiet) << name;
        EXPECT_EQ(browser.url().find(host), std::string::npos) << name << " " << browser.url();
        EXPECT_EQ(browser.run(kSvgDomCheck), "") << name;
        // The picture as it came is kept.
        std::ifstream in(picture, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), svg) << name;
    }
}

// A message with a page and SVG pictures attached, opened in the desktop's
// browser: the copy of its page links only to the scrubbed copies of those
// files, never to them as they came, and a picture that has no copy (not
// well-formed) gets no link.
TEST(BrowserCopyWeb, AMessagePageLinksOnlyToCopiesOfItsPagesAndPictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("www");
    QDir(dir.path()).mkdir("rcvd");
    Server server(dir.path() + "/www");
    ASSERT_GT(server.port(), 0);
    const std::string u = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string svgRoot = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"";
    const struct {
        const char* name;
        std::string body;
        bool copied;  // the link leads to a copy; else there is no link
    } parts[] = {
        {"notes.html", "<title>quiet</title><script>document.title='ran';fetch('" + u + "/page')</script><p>p</p>", true},
        {"chart.svg", svgRoot + " onload=\"fetch('" + u + "/svg')\"><rect width=\"9\" height=\"9\"/></svg>", true},
        {"torn.svg", svgRoot + " onload=\"fetch('" + u + "/torn')\"><rect width=\"9\"></svg>", false},
    };
    std::string message = "From: N <n@example.com>\nSubject: s\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/html\n\n"
                          "<html><body><p>see</p></body></html>\n";
    for (const auto& p : parts)
        message += std::string("--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                               "filename=\"") + p.name + "\"\nContent-Transfer-Encoding: 8bit\n\n" + p.body + "\n";
    message += "--b--\n";
    mailbox::TRenderInput in;
    for (size_t i = 0; i < message.size();) {
        const size_t e = message.find('\n', i);
        in.lines.Add(message.substr(i, e - i));
        i = e + 1;
    }
    in.From = in.HdrFrom = "N";
    in.folder = dir.path().toStdString() + "/rcvd";
    in.programFolder = dir.path().toStdString() + "/";
    const mailbox::TRenderResult r = mailbox::RenderMessage(in);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.problems);
    ASSERT_EQ(r.Saved.size(), std::size(parts));

    Browser browser;
    // As they came, the page and the picture run (the torn one is not read);
    // their requests have come before the copies are looked at.
    for (size_t k = 0; k < 2; ++k) {
        browser.open(r.Saved[k]);
        EXPECT_TRUE(waitForRequest(server, k == 0 ? "/page" : "/svg"))
            << parts[k].name << ": as it came it did nothing, so it shows nothing";
    }

    const std::string copy = mailbox::WriteBrowserCopy(r.PagePath);
    ASSERT_FALSE(copy.empty());
    browser.open(copy);
    std::vector<std::string> links;
    for (const QString& l : QString::fromStdString(browser.run(
                                "Array.from(document.querySelectorAll('[href],[src]'))"
                                ".map(function (e) { return e.href || e.src; }).join('\\n')"))
                                .split('\n', Qt::SkipEmptyParts))
        links.push_back(QUrl(l).toLocalFile().toStdString());
    for (size_t k = 0; k < std::size(parts); ++k) {
        const std::string& saved = r.Saved[k];
        const std::string stem = saved.substr(0, saved.rfind('.'));
        const std::string want = !parts[k].copied ? std::string() : k == 0 ? saved + "_view.htm" : stem + "_view.svg";
        for (const std::string& l : links) {
            EXPECT_NE(l, saved) << parts[k].name << ": the copy links to the file as it came";
            if (!parts[k].copied) {
                EXPECT_FALSE(l.starts_with(stem)) << parts[k].name << ": " << l;
            }
        }
        if (!parts[k].copied) continue;
        EXPECT_NE(std::find(links.begin(), links.end(), want), links.end())
            << parts[k].name << ": no link to " << want << " among " << ::testing::PrintToString(links);
        const std::string text = readFile(want);
        EXPECT_EQ(text.find("<script"), std::string::npos) << want;
        EXPECT_EQ(text.find("onload"), std::string::npos) << want;
        // Followed there, the copy runs and fetches nothing.
        const std::string quiet = server.requests();
        browser.open(want);
        EXPECT_EQ(server.requests(), quiet) << want;
        EXPECT_NE(browser.title(), "ran") << want;
    }
}
