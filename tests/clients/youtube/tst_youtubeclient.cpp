/*
 * Tests QVYouTubeClient from its helpers up to whole look-ups. First come the parsing of query
 * strings and the choice of the endpoint from a setting, which need no server. Then the client
 * asks a fake video info service for a stream of type 18, and the test compares the address and
 * poster it picks as well as the requests the service saw. Look-ups return their result directly,
 * with an empty optional when there is nothing to play.
 */
#include "FakeVideoInfoService.h"
#include "QVYouTubeClient.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QtTest>

namespace {

// "itag|url|sig" per stream; an empty field is left out of the piece.
QList<FakeVideoInfoService::Stream> streamsFrom(const QStringList& rows) {
    QList<FakeVideoInfoService::Stream> streams;
    for (const QString& row : rows) {
        // Missing pieces come back as empty strings from value(), so a short row is harmless.
        // "18||S" becomes type 18, no url and signature S.
        const QStringList f = row.split(u'|');
        streams.append({f.value(0), f.value(1), f.value(2)});
    }
    return streams;
}

} // namespace

class TestYouTubeClient : public QObject {
    Q_OBJECT
private:
    // Shared by all rows, and registered videos stay in it, so getVideoInfo registers its video
    // anew and clears the request log each time.
    FakeVideoInfoService m_service;
    SettingsFolder m_scratch;

private Q_SLOTS:
    // The settings files of later tests are created in this folder. If this check fails, Qt Test
    // does not run the others.
    void initTestCase() { QVERIFY(m_scratch.isValid()); }

    void parametersFromQueryString_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("parameters");
        QTest::newRow("pairs") << "a=1&b=two" << QVariantMap{{"a", "1"}, {"b", "two"}};
        // Only the text after the last "?" is parsed, which leaves y=2&z=3; x=1 is dropped with
        // the rest.
        QTest::newRow("after the last question mark")
            << "http://h/p?x=1?y=2&z=3" << QVariantMap{{"y", "2"}, {"z", "3"}};
        // A pair needs both a name and a value: "a=", "=b", "flag" and the empty pieces between
        // "&" signs all vanish, and only c=3 remains.
        QTest::newRow("empty sides dropped") << "a=&=b&c=3&flag&&" << QVariantMap{{"c", "3"}};
        QTest::newRow("later key wins") << "k=1&k=2" << QVariantMap{{"k", "2"}};
        // Decoding comes after splitting, so the %26 turns into an "&" inside the value and does
        // not start a new pair.
        QTest::newRow("percent-decoded as UTF-8")
            << "n%C3%A4me=%E2%82%AC%20and%26more" << QVariantMap{{"n\u00e4me", "\u20ac and&more"}};
        // The split is at the first equals sign only.
        QTest::newRow("value keeps later equals signs") << "t=a=b" << QVariantMap{{"t", "a=b"}};
        // A plus is not read as a space, unlike in form data.
        QTest::newRow("plus stays a plus") << "q=a+b" << QVariantMap{{"q", "a+b"}};
        QTest::newRow("nothing") << "" << QVariantMap{};
    }

    void parametersFromQueryString() {
        QFETCH(QString, text);
        QFETCH(QVariantMap, parameters);
        QCOMPARE(QVYouTubeClient::parametersFromQueryString(text), parameters);
    }

    // A setting that is not a usable web address quietly gives way to the fallback; there is no
    // error to report.
    void endpointFromDefaults_data() {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QUrl>("endpoint");
        const QUrl fallback(QStringLiteral("https://www.youtube.com"));
        QTest::newRow("unset: https") << QVariant() << fallback;
        // Plain http is accepted for the loopback address, which the look-up tests rely on to
        // reach their fake.
        QTest::newRow("loopback fake") << QVariant("http://127.0.0.1:8080") << QUrl("http://127.0.0.1:8080");
        // Spaces around the address are trimmed before it is parsed.
        QTest::newRow("another https host")
            << QVariant(" https://video.example ") << QUrl("https://video.example");
        QTest::newRow("other scheme") << QVariant("ftp://video.example") << fallback;
        QTest::newRow("no host") << QVariant("https://") << fallback;
        QTest::newRow("not a url") << QVariant("just words") << fallback;
    }

    void endpointFromDefaults() {
        QFETCH(QVariant, setting);
        QFETCH(QUrl, endpoint);
        // Uses a defaults object on a scratch file, so the standard defaults stay untouched. The
        // rows share that file, and each overwrites the same key.
        UserDefaults defaults(m_scratch.filePath(QStringLiteral("endpoint.ini")));
        defaults.setObject(setting, QVYouTubeClient::EndpointDefaultsKey);
        QCOMPARE(QVYouTubeClient::endpointFromDefaults(defaults), endpoint);
    }

    // A row describes the video the service offers, how the service answers, and the result wanted
    // for type 18.
    void getVideoInfo_data() {
        QTest::addColumn<QString>("videoId");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<bool>("hasStreamMap");
        QTest::addColumn<QString>("iurlmaxres");
        QTest::addColumn<QString>("iurlsd");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("videoUrl"); // empty: no answer
        QTest::addColumn<QString>("poster");

        const QString max = QStringLiteral("http://img.example/vi/x/maxresdefault.jpg");
        const QString sd = QStringLiteral("http://img.example/vi/x/sddefault.jpg");
        // Two streams have type 18 and the later one wins, so the address ends in /b and gets SB,
        // its own signature, appended. The type 22 stream is ignored although it comes first.
        QTest::newRow("last matching stream, signed, largest poster")
            << "XYZ"
            << QStringList{"22|http://v.example/hd|S22", "18|http://v.example/a|SA",
                           "18|http://v.example/b|SB"}
            << true << max << sd << 200 << false << "http://v.example/b&signature=SB" << max;
        // The stream's url is itself encoded inside the answer. Decoding it once too often would
        // turn a%2Cb into a,b. With no large poster, the smaller one is used.
        QTest::newRow("url keeps its query, the value is decoded once")
            << "XYZ" << QStringList{"18|http://v.example/play?id=1&expire=2&sparams=a%2Cb|AB.CD"} << true
            << "" << sd << 200 << false << "http://v.example/play?id=1&expire=2&sparams=a%2Cb&signature=AB.CD"
            << sd;
        QTest::newRow("no poster") << "XYZ" << QStringList{"18|http://v.example/a|S"} << true << ""
                                   << "" << 200 << false << "http://v.example/a&signature=S"
                                   << "";
        // Without a signature nothing is appended, not even an empty "&signature=".
        QTest::newRow("unsigned stream stays as sent")
            << "XYZ" << QStringList{"18|http://v.example/a|"} << true << ""
            << "" << 200 << false << "http://v.example/a"
            << "";
        // This row and the next two offer posters but no playable address, and a poster alone is
        // not a result.
        QTest::newRow("stream without url")
            << "XYZ" << QStringList{"18||S"} << true << max << sd << 200 << false << ""
            << "";
        QTest::newRow("no stream of the type")
            << "XYZ" << QStringList{"22|http://v.example/hd|S"} << true << max << sd << 200 << false << ""
            << "";
        QTest::newRow("no stream map") << "XYZ" << QStringList{} << false << max << sd << 200 << false << ""
                                       << "";
        // The body decides, not the status: a 503 that carries a stream still gives an answer.
        QTest::newRow("status error, body still read")
            << "XYZ" << QStringList{"18|http://v.example/a|S"} << true << "" << sd << 503 << false
            << "http://v.example/a&signature=S" << sd;
        // Unencoded, the "&" would end the id after "a b" and the service would look for another
        // video.
        QTest::newRow("id with reserved characters")
            << "a b&c=d/e+f" << QStringList{"18|http://v.example/a|S"} << true << ""
            << "" << 200 << false << "http://v.example/a&signature=S"
            << "";
        // The empty id marks the video that is never registered; getVideoInfo then asks for a
        // different id.
        QTest::newRow("unknown video") << "" << QStringList{} << true << ""
                                       << "" << 200 << false << ""
                                       << "";
        // The service drops the connection before answering, although it has a stream that would
        // match.
        QTest::newRow("no answer") << "XYZ" << QStringList{"18|http://v.example/a|S"} << true << ""
                                   << "" << 200 << true << ""
                                   << "";
    }

    void getVideoInfo() {
        QFETCH(QString, videoId);
        QFETCH(QStringList, streams);
        QFETCH(bool, hasStreamMap);
        QFETCH(QString, iurlmaxres);
        QFETCH(QString, iurlsd);
        QFETCH(int, statusCode);
        QFETCH(bool, cut);
        QFETCH(QString, videoUrl);
        QFETCH(QString, poster);

        FakeVideoInfoService::Video video;
        video.streams = streamsFrom(streams);
        video.hasStreamMap = hasStreamMap;
        video.iurlmaxres = iurlmaxres;
        video.iurlsd = iurlsd;
        video.statusCode = statusCode;
        video.cut = cut ? FakeHttpReply::Cut::BeforeResponse : FakeHttpReply::Cut::None;
        // The unknown video asks for an id the service never heard of.
        const QString askedId = videoId.isEmpty() ? QStringLiteral("UNKNOWN") : videoId;
        if (!videoId.isEmpty())
            m_service.setVideo(videoId, video);
        // Drops the requests of earlier rows, so the counts below belong to this look-up alone.
        m_service.clearRequests();

        QVYouTubeClient client(m_service.url());
        Error error;
        const std::optional<QVariantMap> info =
            client.getVideoInfoForVideoId(askedId, QStringLiteral("18"), &error);

        // Holds for every row, the dropped connection included: a failed look-up shows only in the
        // empty optional, so callers must test that and not the error.
        QVERIFY(!error);
        QCOMPARE(info.has_value(), !videoUrl.isEmpty());
        // The map has exactly these two keys. A missing poster is an empty string, not an absent
        // key.
        if (info)
            QCOMPARE(*info, (QVariantMap{{"videoUrl", videoUrl}, {"poster", poster}}));
        // A connection dropped before the answer may be retried by the network layer.
        const QList<FakeHttpRequest> requests = m_service.requests();
        if (cut)
            QVERIFY(!requests.isEmpty());
        else
            QCOMPARE(requests.size(), 1);
        // A retry has to ask for the same thing, so each recorded request is checked and not just
        // the first.
        for (const FakeHttpRequest& request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.path, QStringLiteral("/get_video_info"));
            QCOMPARE(request.query.queryItemValue(QStringLiteral("video_id"), QUrl::FullyDecoded), askedId);
        }
    }

    // Nothing answers at the closed port, and the look-up gives an empty optional. Both this test
    // and the next pass null for the error, so the client must accept that.
    void unreachableServiceGivesNothing() {
        QVYouTubeClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(FakeHttpServer::closedPort())));
        QVERIFY(!client.getVideoInfoForVideoId(QStringLiteral("XYZ"), QStringLiteral("18"), nullptr));
    }

    // Runs last of the shared-client cases: the shared client is made once, from the setting.
    void sharedClientFollowsTheSetting() {
        // Comes before the setting is stored, so that the value goes to the scratch file and not
        // to the user's settings.
        UserDefaults::setStandardUserDefaultsFile(m_scratch.filePath(QStringLiteral("standard.ini")));
        UserDefaults::standardUserDefaults().setObject(m_service.url().toString(),
                                                       QVYouTubeClient::EndpointDefaultsKey);
        FakeVideoInfoService::Video video;
        video.streams = streamsFrom({"18|http://v.example/shared|S"});
        m_service.setVideo(QStringLiteral("SHARED"), video);

        QVYouTubeClient& shared = QVYouTubeClient::sharedClient();
        // Compares addresses: both calls must give the same object, not merely equal clients.
        QCOMPARE(&shared, &QVYouTubeClient::sharedClient());
        QCOMPARE(shared.operationQueue().maxConcurrentOperationCount(), 3);
        const auto info =
            shared.getVideoInfoForVideoId(QStringLiteral("SHARED"), QStringLiteral("18"), nullptr);
        // Finding the video shows that the shared client took the fake's address from the setting,
        // since only that service has the id SHARED registered.
        QVERIFY(info);
        QCOMPARE(info->value(QStringLiteral("videoUrl")).toString(),
                 QStringLiteral("http://v.example/shared&signature=S"));
    }
};

// No widgets are involved, so a core application is enough; it provides the event loop that Qt
// networking needs.
QTEST_GUILESS_MAIN(TestYouTubeClient)
#include "tst_youtubeclient.moc"
