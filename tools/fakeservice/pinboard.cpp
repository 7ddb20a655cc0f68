// Pinboard with its texts: the bookmark service and the Mercury parser that serves their readable text.
//
// SEED.json (every key optional):
//   {
//     "posts": [ {"href": "http://...", "description": "Title", "extended": "Notes",
//                 "tags": "blank separated", "toread": "yes"|"no", "shared": "yes"|"no"} ],
//     "generate": 10000,     // that many generated posts as well
//     "seed": 1,             // the generator's seed
//     "textBytes": 2000      // size of each served text (0: a one-line text)
//   }
// Without a seed file: a handful of posts, some read, one shared, with tags.
#include "FakeMercuryServer.h"
#include "FakePinboardServer.h"
#include "FakeServiceRegistry.h"

#include <QJsonArray>

namespace {

// Runs a bookmark server and the server of readable texts as one fake. Both sit in one struct, so
// the single shared pointer returned at the end keeps them alive together and releases them
// together. The start function first fills the bookmark server from the seed or from the built-in
// posts, then sets the size of the texts, and only then prints the addresses, the number of posts
// and the settings that lead the program to both servers.
struct PinboardFakes {
    FakePinboardServer pinboard;
    FakeMercuryServer mercury;
};

// These maps have the same form as posts converted from a seed file, so both go through addPost
// alike. A key left out here, such as "toread" in the first post, is left for addPost to deal
// with, just as in a seed.
const QList<QVariantMap> SmallAccount{
    {{"href", "http://example.com/slow-cooking"},
     {"description", "Slow cooking, fast weekdays"},
     {"extended", "The stew one."},
     {"tags", "cooking"}},
    {{"href", "http://example.com/rivers-of-the-north"},
     {"description", "Rivers of the north"},
     {"extended", "For the trip."},
     {"tags", "travel reading"}},
    {{"href", "http://example.com/small-tools"},
     {"description", "The quiet art of small tools"},
     {"tags", "tools"},
     {"toread", "no"}},
    {{"href", "http://example.com/light-and-stone"},
     {"description", "Light and stone"},
     {"extended", "Shared with the club."},
     {"tags", "design history"},
     {"shared", "yes"}},
    {{"href", "http://example.com/on-lists"}, {"description", "On keeping lists"}, {"toread", "no"}},
};

} // namespace

SKIM_REGISTER_FAKE_SERVICE(pinboard, "Pinboard and its Mercury texts, signed in as pinner / pass:word",
                           [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
                               auto fakes = std::make_shared<PinboardFakes>();
                               const QJsonArray posts = seed.value("posts").toArray();
                               for (const QJsonValue& post : posts)
                                   fakes->pinboard.addPost(post.toObject().toVariantMap());
                               // Only a wholly empty seed brings in the built-in posts. A seed of
                               // {"textBytes": 0} already counts as filled, so it starts with no
                               // posts at all.
                               if (seed.isEmpty())
                                   for (const QVariantMap& post : SmallAccount)
                                       fakes->pinboard.addPost(post);
                               // Generated posts come on top of those written out in the seed. A
                               // count that is missing, zero, negative or not a number skips the
                               // generator.
                               if (const int count = seed.value("generate").toInt(); count > 0)
                                   fakes->pinboard.seed(count, quint32(seed.value("seed").toInt(1)));
                               // The default of 2000 applies when the key is missing, which
                               // includes an empty seed. An explicit 0 is a number and is passed
                               // on as it is.
                               fakes->mercury.setGeneratedTextSize(seed.value("textBytes").toInt(2000));

                               out << "URL: " << fakes->pinboard.baseURL().toString() << "\n";
                               out << "Texts (Mercury): " << fakes->mercury.baseURL().toString() << "\n";
                               out << fakes->pinboard.postCount() << " posts\n";
                               FakeServiceRegistry::printSetting(out, QStringLiteral("PinboardBaseURL"),
                                                                 fakes->pinboard.baseURL().toString());
                               FakeServiceRegistry::printSetting(out, QStringLiteral("MercuryBaseURL"),
                                                                 fakes->mercury.baseURL().toString());
                               FakeServiceRegistry::printSetting(out, QStringLiteral("MercuryAPIKey"),
                                                                 FakeMercuryServer::APIKey);
                               out << "Account: add a Pinboard account with user "
                                   << FakePinboardServer::Username << ", password "
                                   << FakePinboardServer::Password << "\n";
                               // The conversion to a pointer to void keeps the deleter of the
                               // struct, so the last holder to let go still destroys both servers
                               // properly.
                               return fakes;
                           });
