/*
 * Checks how AFHTTPClient turns a base URL, path, parameters, encodings and default headers into a
 * URLRequest and picks an operation class for it, along with the helpers for error texts, log
 * redaction, charsets, reachability, property lists and JSON. Requests are built and inspected,
 * not sent. Most checks are table driven: Qt Test runs a _data slot first, then the slot of the
 * same name once per row, where QFETCH reads the columns by name. Clients are made afresh, so
 * settings do not carry over; the notification center is shared, so an observer has to be removed
 * again.
 */
#include "AFHTTPClient.h"
#include "AFJSONRequestOperation.h"
#include "AFQueryStringPair.h"
#include "NetworkLog.h"
#include "PropertyListSerialization.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "Reachability.h"

#include <QJsonDocument>
#include <QNetworkInformation>
#include <QSignalSpy>
#include <QTest>

// Request building, encodings and the tables that need no server.
class TestNetworkRequests : public QObject {
    Q_OBJECT

private slots:
    void baseURLNormalisation_data();
    void baseURLNormalisation();
    void queryURLs_data();
    void queryURLs();
    void pathsStayUnderTheBase_data();
    void pathsStayUnderTheBase();
    void queryEscaping_data();
    void queryEscaping();
    void bodyEncodings_data();
    void bodyEncodings();
    void acceptLanguage();
    void userAgentShape();
    void operationClassRegistry();
    void operationClassChoice_data();
    void operationClassChoice();
    void perCallClassesDoNotStick();
    void urlErrorMessages_data();
    void urlErrorMessages();
    void responseMessages_data();
    void responseMessages();
    void redaction_data();
    void redaction();
    void textEncodings();
    void stateTransitions();
    void reachabilityFlags_data();
    void reachabilityFlags();
    void reachabilityNotifier();
    void propertyLists();
    void jsonValues_data();
    void jsonValues();
};

void TestNetworkRequests::baseURLNormalisation_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    // Without the closing slash a relative path would replace the last segment: items against
    // /path resolves to /items, not to /path/items.
    QTest::newRow("path gains slash") << "http://h.example/path"
                                      << "http://h.example/path/";
    QTest::newRow("slash kept") << "http://h.example/path/"
                                << "http://h.example/path/";
    QTest::newRow("empty path kept") << "http://h.example"
                                     << "http://h.example";
}

void TestNetworkRequests::baseURLNormalisation() {
    QFETCH(QString, base);
    QFETCH(QString, expected);
    AFHTTPClient client{QUrl(base)};
    QCOMPARE(client.baseURL().toString(), expected);
}

void TestNetworkRequests::queryURLs_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("url");
    // The parameters come out ordered by key, whatever the order written here: b, a becomes
    // a=1&b=2, so the same parameters give the same URL.
    QTest::newRow("sorted") << "GET"
                            << "items" << QVariantMap{{"b", 2}, {"a", 1}}
                            << "http://h.example/api/items?a=1&b=2";
    QTest::newRow("existing query") << "GET"
                                    << "items?x=1" << QVariantMap{{"b", 2}, {"a", 1}}
                                    << "http://h.example/api/items?x=1&a=1&b=2";
    // A leading slash resolves from the host, so the base's /api/ drops out.
    QTest::newRow("root path") << "GET"
                               << "/root" << QVariantMap{} << "http://h.example/root";
    QTest::newRow("query only keeps path")
        << "GET"
        << "?api&items" << QVariantMap{} << "http://h.example/api/?api&items";
    QTest::newRow("head") << "HEAD"
                          << "x" << QVariantMap{{"k", "v"}} << "http://h.example/api/x?k=v";
    // With the default form encoding DELETE carries its parameters in the URL; the json delete row
    // of bodyEncodings shows them moving to the body.
    QTest::newRow("delete form") << "DELETE"
                                 << "x" << QVariantMap{{"id", 3}} << "http://h.example/api/x?id=3";
    // List items repeat the key with [] in list order, a map entry puts its key in brackets, and a
    // null leaves the name without an equals sign: c holding d as null gives c[d].
    QTest::newRow("nested and null") << "GET"
                                     << "x"
                                     << QVariantMap{{"b", 1},
                                                    {"A", QVariantList{"x", "y"}},
                                                    {"c", QVariantMap{{"d", QVariant::fromValue(nullptr)}}}}
                                     << "http://h.example/api/x?A[]=x&A[]=y&b=1&c[d]";
    QTest::newRow("bools and reals") << "GET"
                                     << "x" << QVariantMap{{"f", true}, {"g", false}, {"r", 1.5}}
                                     << "http://h.example/api/x?f=1&g=0&r=1.5";
}

void TestNetworkRequests::queryURLs() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, url);
    AFHTTPClient client{QUrl("http://h.example/api/")};
    const URLRequest request = client.requestWithMethod(method, path, parameters);
    // toEncoded is compared because toString may show some percent escapes decoded, which would
    // hide an escaping mistake.
    QCOMPARE(QString::fromUtf8(request.url().toEncoded()), url);
    QVERIFY(request.HTTPBody().isEmpty());
    QVERIFY(!request.hasHTTPHeaderField("Content-Type"));
    QCOMPARE(request.HTTPMethod(), method);
}

// Under normal URL resolution a reference that starts with two slashes names a host, so //x/feed
// would turn into a request to x. The rows require such a path to stay a path on the base's host,
// with its slashes, query and escapes kept.
void TestNetworkRequests::pathsStayUnderTheBase_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("url");
    // A feed at http://h//x/feed is split into the base http://h and the path //x/feed.
    QTest::newRow("feed split") << "http://h.example"
                                << "//x/feed" << QVariantMap{} << "http://h.example//x/feed";
    QTest::newRow("under a base path") << "http://h.example/api/"
                                       << "//x/feed" << QVariantMap{} << "http://h.example//x/feed";
    QTest::newRow("three slashes") << "http://h.example"
                                   << "///x" << QVariantMap{} << "http://h.example///x";
    QTest::newRow("only two slashes") << "http://h.example"
                                      << "//" << QVariantMap{} << "http://h.example//";
    // Read as a host, this path would give x on port 81; instead the colon stays in the path and
    // the base keeps its user and port 8080.
    QTest::newRow("port and user kept") << "http://u@h.example:8080/a"
                                        << "//x:81/f" << QVariantMap{} << "http://u@h.example:8080//x:81/f";
    QTest::newRow("own query") << "http://h.example"
                               << "//x/feed?a=1" << QVariantMap{} << "http://h.example//x/feed?a=1";
    QTest::newRow("parameters added")
        << "http://h.example"
        << "//x/feed" << QVariantMap{{"b", 2}} << "http://h.example//x/feed?b=2";
    QTest::newRow("own query and parameters")
        << "http://h.example"
        << "//x/feed?a=1" << QVariantMap{{"b", 2}} << "http://h.example//x/feed?a=1&b=2";
    QTest::newRow("dot segments") << "http://h.example"
                                  << "//x/../y" << QVariantMap{} << "http://h.example//y";
    QTest::newRow("escaped text") << "http://h.example"
                                  << "//x/a%20b" << QVariantMap{} << "http://h.example//x/a%20b";
    QTest::newRow("one slash") << "http://h.example/api/"
                               << "/x/feed" << QVariantMap{} << "http://h.example/x/feed";
    QTest::newRow("relative") << "http://h.example/api/"
                              << "x//feed" << QVariantMap{} << "http://h.example/api/x//feed";
}

void TestNetworkRequests::pathsStayUnderTheBase() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, url);
    AFHTTPClient client{QUrl(base)};
    const URLRequest request = client.requestWithMethod("GET", path, parameters);
    QCOMPARE(QString::fromUtf8(request.url().toEncoded()), url);
    QCOMPARE(request.url().host(), QStringLiteral("h.example"));
}

void TestNetworkRequests::queryEscaping_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("encoding");
    // The value is turned into bytes first and then escaped, so é becomes C3 A9 in UTF-8 and
    // %C3%A9 here. The space is written as %20, not as a plus.
    QTest::newRow("reserved and non-ascii")
        << "v" << QVariant(QStringLiteral(u"a b&c=d/é")) << "v=a%20b%26c%3Dd%2F%C3%A9"
        << "utf-8";
    // Brackets in a key carry the list and map structure, so they stay as they are; in a value
    // they are plain data and are escaped.
    QTest::newRow("brackets kept in key only") << "tags[]" << QVariant("[x]") << "tags[]=%5Bx%5D"
                                               << "utf-8";
    // Several of these are legal in a query, but a server would take & or = as a separator and may
    // read + as a space, so the value escapes them.
    QTest::newRow("url-legal characters escaped")
        << "k" << QVariant(":/?&=;+!@#$()',*") << "k=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A"
        << "utf-8";
    QTest::newRow("unreserved kept") << "a-b_c.d~" << QVariant("A-z_0.9~") << "a-b_c.d~=A-z_0.9~"
                                     << "utf-8";
    QTest::newRow("percent and space in key") << "a b%" << QVariant("1") << "a%20b%25=1"
                                              << "utf-8";
    QTest::newRow("latin-1 bytes") << "k" << QVariant(QStringLiteral(u"é")) << "k=%E9"
                                   << "iso-8859-1";
    QTest::newRow("null value") << "k" << QVariant::fromValue(nullptr) << "k"
                                << "utf-8";
}

void TestNetworkRequests::queryEscaping() {
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, encoded);
    QFETCH(QString, encoding);
    QCOMPARE(AFEncodedQueryString({{key, value}}, TextEncoding::fromIANAName(encoding)), encoded);
}

void TestNetworkRequests::bodyEncodings_data() {
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("stringEncoding");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    // Encoding 0 gives a form body and 1 a JSON body. The parameters are the same in these rows,
    // so the differences come from the encoding, charset and method.
    QTest::newRow("form post") << 0 << "utf-8"
                               << "POST"
                               << "application/x-www-form-urlencoded; charset=utf-8"
                               << QByteArray("a=1&b=x%20y");
    QTest::newRow("form post latin-1")
        << 0 << "ISO-8859-1"
        << "POST"
        << "application/x-www-form-urlencoded; charset=iso-8859-1" << QByteArray("a=1&b=x%20y");
    QTest::newRow("json put") << 1 << "utf-8"
                              << "PUT"
                              << "application/json; charset=utf-8" << QByteArray(R"({"a":1,"b":"x y"})");
    QTest::newRow("json delete") << 1 << "utf-8"
                                 << "DELETE"
                                 << "application/json; charset=utf-8" << QByteArray(R"({"a":1,"b":"x y"})");
    // 7 is cast to the enum without being a known encoding: the body stays empty and the default
    // Content-Type survives. The empty contentType column selects that check in bodyEncodings.
    QTest::newRow("unknown encoding") << 7 << "utf-8"
                                      << "POST"
                                      << "" << QByteArray();
}

void TestNetworkRequests::bodyEncodings() {
    QFETCH(int, encoding);
    QFETCH(QString, stringEncoding);
    QFETCH(QString, method);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    AFHTTPClient client{QUrl("http://h.example/")};
    // Set beforehand to prove that building a body replaces a default Content-Type, and that a
    // request without one leaves it alone.
    client.setDefaultHeader("Content-Type", "text/replaced");
    client.setParameterEncoding(AFHTTPClientParameterEncoding(encoding));
    client.setStringEncoding(TextEncoding::fromIANAName(stringEncoding));
    const URLRequest request = client.requestWithMethod(method, "x", {{"a", 1}, {"b", "x y"}});
    QCOMPARE(request.url().toString(), QStringLiteral("http://h.example/x"));
    if (contentType.isEmpty())
        QCOMPARE(request.valueForHTTPHeaderField("Content-Type"), QStringLiteral("text/replaced"));
    else
        QCOMPARE(request.valueForHTTPHeaderField("Content-Type"), contentType);
    QCOMPARE(request.HTTPBody(), body);
}

void TestNetworkRequests::acceptLanguage() {
    QCOMPARE(AFHTTPClient::acceptLanguageHeader({"en", "fr", "de"}),
             QStringLiteral("en;q=1, fr;q=0.9, de;q=0.8"));
    // The weight falls by 0.1 for each place. Eight languages go in and six come out, as the list
    // stops after the entry weighted 0.5.
    const QString eight = AFHTTPClient::acceptLanguageHeader({"a", "b", "c", "d", "e", "f", "g", "h"});
    QCOMPARE(eight, QStringLiteral("a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5"));
    AFHTTPClient client{QUrl("http://h.example/")};
    QVERIFY(!client.defaultValueForHeader("accept-language").isEmpty());
    // Each of the user's languages once, without the added script forms or the "C" locale.
    QCOMPARE(AFHTTPClient::preferredLanguages(
                 {"pt-BR", "pt-Latn-BR", "pt", "pt", "pt-Latn-BR", "pt-BR", "en", "en-Latn-US", "en-US"}),
             QStringList({"pt-BR", "pt", "en", "en-US"}));
    QCOMPARE(AFHTTPClient::preferredLanguages({"zh-TW", "zh-Hant-TW"}), QStringList({"zh-TW"}));
    // Removing C leaves nothing here, so the list falls back to en instead of coming back empty.
    QCOMPARE(AFHTTPClient::preferredLanguages({"C"}), QStringList({"en"}));
    QVERIFY(!client.defaultValueForHeader("accept-language").startsWith("C;"));
}

void TestNetworkRequests::userAgentShape() {
    const QString agent = AFHTTPClient::userAgentHeader();
    // One name/version pair, a space, then parentheses holding at least two words. The values vary
    // by machine, so the shape is checked and QVERIFY2 prints the header on failure.
    static const QRegularExpression shape(QStringLiteral(R"(^[^/ ]+/[^ ]+ \([^()]+ [^()]+\)$)"));
    QVERIFY2(shape.match(agent).hasMatch(), qPrintable(agent));
    QVERIFY(!agent.contains(QStringLiteral("Mac OS X")));
}

void TestNetworkRequests::operationClassRegistry() {
    AFHTTPClient client{QUrl("http://h.example/")};
    QVERIFY(!client.registerHTTPOperationClass("AFURLConnectionOperation"));
    QVERIFY(!client.registerHTTPOperationClass("NSObject"));
    QVERIFY(client.registeredHTTPOperationClassNames().isEmpty());
    // The newest registration goes to the front, and registering a class again moves it there
    // instead of listing it twice. After two calls AFHTTPRequestOperation leads; the third call
    // puts QVJSONRequestOperation back in front of it.
    QVERIFY(client.registerHTTPOperationClass<QVJSONRequestOperation>());
    QVERIFY(client.registerHTTPOperationClass<AFHTTPRequestOperation>());
    QVERIFY(client.registerHTTPOperationClass<QVJSONRequestOperation>());
    QCOMPARE(client.registeredHTTPOperationClassNames(),
             QStringList({"QVJSONRequestOperation", "AFHTTPRequestOperation"}));
    client.unregisterHTTPOperationClass<QVJSONRequestOperation>();
    QCOMPARE(client.registeredHTTPOperationClassNames(), QStringList({"AFHTTPRequestOperation"}));
}

void TestNetworkRequests::operationClassChoice_data() {
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("accept");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("nothing registered") << QStringList() << "x"
                                        << "application/json"
                                        << "AFHTTPRequestOperation";
    QTest::newRow("accept matches") << QStringList{"QVJSONRequestOperation"} << "x"
                                    << "text/json"
                                    << "QVJSONRequestOperation";
    QTest::newRow("star accept") << QStringList{"QVJSONRequestOperation"} << "x"
                                 << "*/*"
                                 << "QVJSONRequestOperation";
    QTest::newRow("no accept") << QStringList{"QVJSONRequestOperation"} << "x"
                               << ""
                               << "AFHTTPRequestOperation";
    QTest::newRow("other accept") << QStringList{"QVJSONRequestOperation"} << "x"
                                  << "application/rss+xml"
                                  << "AFHTTPRequestOperation";
    // The .json extension is enough by itself: the Accept header asks for an image and the JSON
    // class is still chosen.
    QTest::newRow("json extension") << QStringList{"AFJSONRequestOperation"} << "x.json"
                                    << "image/png"
                                    << "AFJSONRequestOperation";
    QTest::newRow("q parameters ignored") << QStringList{"QVJSONRequestOperation"} << "x"
                                          << "application/xml;q=0.9, text/html ; q=0.1"
                                          << "QVJSONRequestOperation";
    // The classes are asked from the front and the first that accepts the request wins. The plain
    // class accepts this one, so the JSON class behind it is not chosen.
    QTest::newRow("plain first wins")
        << QStringList{"AFHTTPRequestOperation", "QVJSONRequestOperation"} << "x"
        << "application/json"
        << "AFHTTPRequestOperation";
}

void TestNetworkRequests::operationClassChoice() {
    QFETCH(QStringList, registered);
    QFETCH(QString, path);
    QFETCH(QString, accept);
    QFETCH(QString, chosen);
    AFHTTPClient client{QUrl("http://h.example/")};
    // Registering puts a class at the front, so going through the column backwards makes the
    // registry read in the column's order: for the last row QVJSONRequestOperation goes in first
    // and AFHTTPRequestOperation then lands ahead of it.
    for (auto it = registered.crbegin(); it != registered.crend(); ++it)
        QVERIFY(client.registerHTTPOperationClass(*it));
    if (!accept.isEmpty())
        client.setDefaultHeader("Accept", accept);
    const auto op =
        client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", path, {}), nullptr, nullptr);
    QCOMPARE(op->className(), chosen);
}

void TestNetworkRequests::perCallClassesDoNotStick() {
    AFHTTPClient client{QUrl("http://h.example/")};
    client.registerHTTPOperationClass<QVJSONRequestOperation>();
    client.setDefaultHeader("Accept", "application/json");
    AFRequestSettings raw;
    // The names in the settings replace the client's registry for the one call that gets them. The
    // same request without settings must go back to the registered JSON class, which shows that
    // the override was not stored.
    raw.registeredHTTPOperationClassNames = QStringList{AFHTTPRequestOperation::staticClassName()};
    const URLRequest request = client.requestWithMethod("GET", "x", {});
    QCOMPARE(client.HTTPRequestOperationWithRequest(request, nullptr, nullptr, raw)->className(),
             QStringLiteral("AFHTTPRequestOperation"));
    QCOMPARE(client.HTTPRequestOperationWithRequest(request, nullptr, nullptr)->className(),
             QStringLiteral("QVJSONRequestOperation"));
}

void TestNetworkRequests::urlErrorMessages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("-1") << -1 << "Unknown error happened";
    QTest::newRow("-999") << -999 << "Request cancelled";
    QTest::newRow("-1001") << -1001 << "Request is timed out";
    QTest::newRow("-1002") << -1002 << "URL cannot be handled";
    QTest::newRow("-1004") << -1004 << "Cannot connect to host";
    QTest::newRow("-1009") << -1009 << "Internet connection is not available";
    QTest::newRow("-1011")
        << -1011
        << "The response received from the server for request could not be processed. It may be "
           "caused by an exception in the server.";
    QTest::newRow("-1013") << -1013 << "Authentication required";
    QTest::newRow("-1017") << -1017 << "Content data cannot be decoded";
    QTest::newRow("-1202") << -1202
                           << "The server certificate is signed by a root server which is not trusted";
    QTest::newRow("-3007") << -3007 << "Failed to decode an encoded file after download";
    // These codes have no text of their own. The empty message tells urlErrorMessages to expect
    // the original error back unchanged.
    QTest::newRow("0") << 0 << "";
    QTest::newRow("5") << 5 << "";
    QTest::newRow("-1022") << -1022 << "";
}

void TestNetworkRequests::urlErrorMessages() {
    QFETCH(int, code);
    QFETCH(QString, message);
    // The made-up domain shows that the lookup does not depend on a particular domain: domain and
    // code are kept, while the title becomes the description and the looked-up text the recovery
    // suggestion.
    const Error original = Error::make("SomeDomain", code, "original");
    const Error kind = QVKindURLErrorMessage::kindErrorFromNSURLError(original, "Failed to fetch entries");
    if (message.isEmpty()) {
        QCOMPARE(kind, original);
        return;
    }
    QCOMPARE(kind.domain(), QStringLiteral("SomeDomain"));
    QCOMPARE(kind.code(), code);
    QCOMPARE(kind.localizedDescription(), QStringLiteral("Failed to fetch entries"));
    QCOMPARE(kind.localizedRecoverySuggestion(), message);
}

void TestNetworkRequests::responseMessages_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // A text for the status is preferred over the URL error's text and sets the domain shown here,
    // but the URL error's code is kept when there is one. Without an error the status itself
    // becomes the code, as in the next row: 404.
    QTest::newRow("404 with error") << 404 << -1011 << "com.corvalen.com" << -1011
                                    << "The resource you requested does not exists";
    QTest::newRow("404 no error") << 404 << 0 << "com.corvalen.com" << 404
                                  << "The resource you requested does not exists";
    QTest::newRow("302 timed out") << 302 << -1001 << "NSURLErrorDomain" << -1001 << "Request is timed out";
    QTest::newRow("no response offline")
        << 0 << -1009 << "NSURLErrorDomain" << -1009 << "Internet connection is not available";
    QTest::newRow("497") << 497 << 0 << "com.corvalen.com" << 497 << "HTTP to HTTPS";
    QTest::newRow("499") << 499 << 0 << "com.corvalen.com" << 499 << "Client Closed Request";
    QTest::newRow("498 falls back")
        << 498 << -1011 << "NSURLErrorDomain" << -1011
        << "The response received from the server for request could not be processed. "
           "It may be caused by an exception in the server.";
    // With neither a text for 498 nor a URL error, the failure must still come back as an error,
    // with the status as code and an empty suggestion.
    QTest::newRow("498 alone still fails") << 498 << 0 << "com.corvalen.com" << 498 << "";
    QTest::newRow("429") << 429 << -1011 << "com.corvalen.com" << -1011 << "Too many requests";
}

void TestNetworkRequests::responseMessages() {
    QFETCH(int, status);
    QFETCH(int, errorCode);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, message);
    // A zero in the table means absent: status 0 leaves the response empty, and errorCode 0 below
    // gives a default Error, which counts as no error.
    std::optional<HTTPURLResponse> response;
    if (status)
        response = HTTPURLResponse(QUrl("http://h.example/"), status, {});
    const Error error = errorCode ? Error::make(Error::URLErrorDomain, errorCode, "x") : Error();
    const Error kind = QVKindURLErrorMessage::kindErrorFromResponse(response, "Pocket: Failed", error);
    QVERIFY(kind);
    QCOMPARE(kind.domain(), domain);
    QCOMPARE(kind.code(), code);
    QCOMPARE(kind.localizedDescription(), QStringLiteral("Pocket: Failed"));
    QCOMPARE(kind.localizedRecoverySuggestion(), message);
    // With no response and a code that has no text there is nothing to add, so the error is
    // returned as it came and the title is not used.
    const Error untouched = Error::make("D", 5, "keep");
    QCOMPARE(QVKindURLErrorMessage::kindErrorFromResponse(std::nullopt, "t", untouched), untouched);
}

void TestNetworkRequests::redaction_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("expected");
    // The secret values are replaced while the names, the other parameters and the order stay, so
    // a log line remains useful. The mark is the word redacted in angle brackets, percent-encoded
    // to fit in a URL.
    QTest::newRow("query secrets")
        << QUrl("https://h.example/a?user=bob&password=pw&api_key=k&access_token=t&page=2")
        << "https://h.example/a?user=bob&password=%3Credacted%3E&api_key=%3Credacted%3E"
           "&access_token=%3Credacted%3E&page=2";
    QTest::newRow("user info") << QUrl("https://bob:pw@h.example/") << "https://%3Credacted%3E@h.example/";
    QTest::newRow("nothing secret") << QUrl("http://h.example/x?q=1") << "http://h.example/x?q=1";
}

void TestNetworkRequests::redaction() {
    QFETCH(QUrl, url);
    QFETCH(QString, expected);
    QCOMPARE(netlog::redactedURL(url), expected);
    // Text that may hold an address is masked the same way; ids that are no address stay as they are.
    QCOMPARE(netlog::redactedURLText(url.toString()), expected);
    // Both ids start like a URL, with a name and a colon, so too loose a match would alter them.
    for (const QString& id : {QStringLiteral("123:abcdef"), QStringLiteral("tag:example.com,2005:pw")})
        QCOMPARE(netlog::redactedURLText(id), id);
    const QString headers = netlog::redactedHeaders(
        {{"Authorization", "Basic abc"}, {"Cookie", "sid=1"}, {"X-Token", "z"}, {"Accept", "*/*"}});
    QCOMPARE(headers,
             QStringLiteral("Authorization: <redacted>\nCookie: <redacted>\nX-Token: z\nAccept: */*"));
}

void TestNetworkRequests::textEncodings() {
    QCOMPARE(TextEncoding::utf8().ianaName(), QStringLiteral("utf-8"));
    // Charset parameters name the encoding as MIME writes it.
    QCOMPARE(TextEncoding::isoLatin1().ianaName(), QStringLiteral("iso-8859-1"));
    QCOMPARE(TextEncoding::fromIANAName("us-ascii").ianaName(), QStringLiteral("us-ascii"));
    QCOMPARE(TextEncoding::fromIANAName("EUC-JP").ianaName(), QStringLiteral("euc-jp"));
    QCOMPARE(TextEncoding::macRoman().ianaName(), QStringLiteral("macintosh"));
    // Byte E9 is é in Latin-1 and byte 8E below is é in Mac Roman. The arguments are raw bytes,
    // while the expected text is a UTF-16 literal.
    QCOMPARE(TextEncoding::fromIANAName("ISO-8859-1").decode("caf\xe9"),
             std::optional<QString>(QStringLiteral(u"café")));
    QCOMPARE(TextEncoding::macRoman().decode("\x8e"), std::optional<QString>(QStringLiteral(u"é")));
    // Bytes that are not valid UTF-8 give no result at all instead of replacement characters, so
    // the caller can tell that decoding failed.
    QVERIFY(!TextEncoding::utf8().decode("\xff\xfe\xfd"));
    QVERIFY(!TextEncoding::fromIANAName("no-such-charset").isValid());
    QVERIFY(!TextEncoding::isoLatin1().encode(QStringLiteral(u"€")));
}

namespace {
// Makes setState callable from the test so that the state can be driven without a connection. The
// using-declarations change access and inherit the constructors; no behaviour is overridden.
class ExposedOperation : public AFHTTPRequestOperation {
public:
    using AFHTTPRequestOperation::AFHTTPRequestOperation;
    using AFHTTPRequestOperation::setState;
};
} // namespace

// A forbidden change is ignored without an error, so the test has to read the state back. The
// allowed path taken here is ready, paused, ready, executing, finished, and finished is final.
void TestNetworkRequests::stateTransitions() {
    auto op = std::make_shared<ExposedOperation>(URLRequest(QUrl("http://h.example/")));
    QVERIFY(op->isReady());
    // The description prints the object's address, so the expected text has to be built at run
    // time from the pointer. It names AFHTTPRequestOperation because the subclass does not supply
    // a class name of its own.
    const QString address = QStringLiteral("0x%1").arg(quintptr(op.get()), 0, 16);
    QCOMPARE(op->description(),
             QStringLiteral("<AFHTTPRequestOperation: %1, state: isReady, cancelled: NO request: GET "
                            "http://h.example/, response: (null)>")
                 .arg(address));
    op->setState(AFURLConnectionOperation::Finished); // not cancelled: refused
    QVERIFY(op->isReady());
    op->setState(AFURLConnectionOperation::Paused);
    QVERIFY(op->isPaused());
    op->setState(AFURLConnectionOperation::Executing); // paused goes only to ready
    QVERIFY(op->isPaused());
    op->setState(AFURLConnectionOperation::Ready);
    op->setState(AFURLConnectionOperation::Executing);
    op->setState(AFURLConnectionOperation::Finished);
    QVERIFY(op->isFinished());
    op->setState(AFURLConnectionOperation::Ready);
    QVERIFY(op->isFinished());
}

void TestNetworkRequests::reachabilityFlags_data() {
    QTest::addColumn<std::optional<quint32>>("flags");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("flagString");
    using R = Reachability;
    // The flag text has a fixed place for each flag and a dash where it is not set: R is
    // Reachable, c ConnectionRequired, t TransientConnection, l IsLocalAddress and d IsDirect.
    QTest::newRow("reachable") << std::optional<quint32>(R::Reachable) << true << 2 << "WiFi"
                               << "XR -------";
    // Reachable alone does not decide: together with both other flags it counts as no connection,
    // whereas the next row shows that ConnectionRequired without TransientConnection still counts
    // as reachable.
    QTest::newRow("transient and required")
        << std::optional<quint32>(R::Reachable | R::TransientConnection | R::ConnectionRequired) << false << 0
        << "No Connection"
        << "XR ct-----";
    QTest::newRow("required only") << std::optional<quint32>(R::Reachable | R::ConnectionRequired) << true
                                   << 2 << "WiFi"
                                   << "XR c------";
    // An empty optional means the flags could not be read. It is treated like a network that is
    // down, and reachabilityFlags reports it as 0.
    QTest::newRow("unreadable") << std::optional<quint32>() << false << 0 << "No Connection"
                                << "X- -------";
    QTest::newRow("local direct") << std::optional<quint32>(R::IsLocalAddress | R::IsDirect) << false << 0
                                  << "No Connection"
                                  << "X- -----ld";
}

void TestNetworkRequests::reachabilityFlags() {
    QFETCH(std::optional<quint32>, flags);
    QFETCH(bool, reachable);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, flagString);
    auto r = std::make_shared<Reachability>([flags] { return flags; });
    QCOMPARE(r->isReachable(), reachable);
    QCOMPARE(int(r->currentReachabilityStatus()), status);
    QCOMPARE(r->currentReachabilityString(), text);
    QCOMPARE(r->currentReachabilityFlags(), flagString);
    QCOMPARE(r->reachabilityFlags(), flags.value_or(0));
    QVERIFY(!r->isReachableViaWWAN());
}

void TestNetworkRequests::reachabilityNotifier() {
    auto r = std::make_shared<Reachability>([] { return std::optional<quint32>(Reachability::Reachable); });
    QVERIFY(r->startNotifier());
    QVERIFY(r->isNotifying());
    QList<bool> blocks;
    r->setReachableBlock([&](Reachability*) { blocks << true; });
    r->setUnreachableBlock([&](Reachability*) { blocks << false; });
    int posted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, r.get(), nullptr, [&](const Notification& n) {
            QVERIFY(DispatchQueue::isMainThread());
            QCOMPARE(n.objectPointer<Reachability>(), r.get());
            ++posted;
        });
    // Calls the change handler directly: 0 has to run the unreachable block and Reachable the
    // reachable one, which gives false, true. The posts arrive on the main thread through its
    // event loop, hence the retrying compare.
    r->reachabilityChanged(0);
    r->reachabilityChanged(Reachability::Reachable);
    QTRY_COMPARE(posted, 2);
    // The lambda uses local variables by reference and the center outlives this function, so the
    // observer must go before they do.
    NotificationCenter::defaultCenter().removeObserver(token);
    QCOMPARE(blocks, QList<bool>({false, true}));
    // Shows that nothing keeps the object alive once the notifier is stopped and the observer
    // removed; a strong reference left behind would keep expired() false.
    std::weak_ptr<Reachability> weak = r;
    r->stopNotifier();
    QVERIFY(!r->isNotifying());
    r.reset();
    QVERIFY(weak.expired());
    // With no backend the network counts as reachable; with one, it says.
    const bool expected =
        !QNetworkInformation::instance() ||
        QNetworkInformation::instance()->reachability() == QNetworkInformation::Reachability::Online ||
        QNetworkInformation::instance()->reachability() == QNetworkInformation::Reachability::Unknown;
    QCOMPARE(Reachability::reachabilityForInternetConnection()->isReachable(), expected);
    QVERIFY(Reachability::reachabilityWithHostname("127.0.0.1")->isReachable());
    QVERIFY(!Reachability::reachabilityWithHostname(""));

    // A client on a literal loopback address knows its status at once; a named host waits for news.
    QCOMPARE(AFHTTPClient(QUrl("http://127.0.0.1:9/")).networkReachabilityStatus(),
             AFNetworkReachabilityStatusReachableViaWiFi);
    QCOMPARE(AFHTTPClient(QUrl("http://h.example/")).networkReachabilityStatus(),
             AFNetworkReachabilityStatusUnknown);
}

void TestNetworkRequests::propertyLists() {
    // The explicit length 2 is needed because the data starts with a zero byte, which would
    // otherwise end the string. The ampersand checks that text is escaped for XML and restored on
    // reading.
    const QVariantMap value{{"name", "x & y"},
                            {"n", 3},
                            {"r", 0.5},
                            {"ok", true},
                            {"list", QVariantList{1, "two"}},
                            {"data", QByteArray("\x00\x01", 2)}};
    Error error;
    const QByteArray xml = plist::dataWithPropertyList(value, &error);
    QVERIFY(!error);
    QVERIFY(xml.contains("<plist version=\"1.0\">"));
    const QVariant back = plist::propertyListWithData(xml, &error);
    QVERIFY(!error);
    QCOMPARE(back.toMap().value("name").toString(), QStringLiteral("x & y"));
    QCOMPARE(back.toMap().value("n").toLongLong(), 3);
    QCOMPARE(back.toMap().value("list").toList().size(), 2);
    QCOMPARE(back.toMap().value("data").toByteArray(), QByteArray("\x00\x01", 2));

    plist::propertyListWithData("not a plist", &error);
    QCOMPARE(error.code(), 3840);
    // b expands to three times a, 24 letters here, and further levels of the same kind would
    // multiply the size each time. The reader has to refuse the document with an error instead of
    // expanding it.
    const QByteArray bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
        "<plist version=\"1.0\"><string>&b;</string></plist>";
    // Cleared first, since error still holds 3840 from the text above and the check below would
    // pass on the old value.
    error = Error();
    QVERIFY(!plist::propertyListWithData(bomb, &error).isValid());
    QCOMPARE(error.code(), 3840);
}

// Creates the application object whose event loop QTRY_COMPARE needs for deliveries to the main
// thread. The jsonValues slots defined after it still run, because Qt Test finds slots through the
// class's meta-object.
QTEST_MAIN(TestNetworkRequests)
// A reply's JSON becomes the same values, in the same order, as the platform reads them.
void TestNetworkRequests::jsonValues_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("array of objects") << QByteArray(R"([{"hash":"a","n":1},{"hash":"b","n":2.5},{"hash":"c"}])");
    QTest::newRow("mixed array") << QByteArray(R"([1, "two", null, true, [3, [4]], {"k": [5, {"v": null}]}])");
    QTest::newRow("empty array") << QByteArray("[]");
    QTest::newRow("object") << QByteArray(R"({"posts":[{"a":1},{"b":[2]}],"count":2})");
}

void TestNetworkRequests::jsonValues() {
    QFETCH(QByteArray, json);
    Error error;
    const QVariant parsed = AFJSONRequestOperation::parseJSON(json, &error);
    QVERIFY(!error);
    // Qt's own parser supplies the expected value, so the table needs no second column; a wrong
    // order or a dropped null makes the comparison fail.
    QCOMPARE(parsed, QJsonDocument::fromJson(json).toVariant());
}

#include "tst_networkrequests.moc"
