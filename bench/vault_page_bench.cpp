// The vault page over decrypted items from the stand-in server: how quickly the list follows
// each keystroke of a search in every sort order (and the hotkey's quick search), what one
// changed item costs the GUI thread, the memory of the page, and how long an unlock from the
// warm offline cache takes to show the full list compared with the key derivation alone, and
// what it stalls the window.
//
// Usage: vault_page_bench [items...] (10,000 when none). Each figure is printed with the size as
// its suffix; the run of 10,000 items also prints it without, as earlier runs did.
#include "bench/bench_support.h"
#include "client/core/app_controller.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "support/blocking_http.h"
#include "support/controller_fixture.h"
#include "support/server_accounts.h"
#include "support/server_process.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/vault/quick_search.h"
#include "ui/vault/vault_page.h"
#include "ui/window/app_window.h"
#include "ui/window/theme.h"
#include "vault/item_payload.h"
#include "vault/item_records.h"
#include "vault/unlock_material.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qh::client;
namespace accounts = qh::test::server_accounts;

namespace {

// main sets this before each runSize(), and itemFor, seed and print all read it.
int itemCount = 10000; // of the run under way
// 600,000 ms, the default bound for every wait.
constexpr int timeoutMs = 600000;
QString benchEmail;

// Returns 1 so the callers can pass it on as runSize's result and main's exit status.
int fail(const QString& what)
{
    std::fprintf(stderr, "vault_page_bench: %s\n", qPrintable(what));
    return 1;
}

// QTest::qWaitFor sleeps between checks, so it is used only for waits that are not timed. spin()
// below is used for timed waits.
bool waitFor(const std::function<bool()>& condition, int ms = timeoutMs)
{
    return QTest::qWaitFor(condition, ms);
}

struct Service
{
    std::string name;
    std::string host;
};

// The item names and the hosts in login URLs are drawn from this table.
const std::vector<Service> services{
    {"GitHub", "github.com"},
    {"Gmail", "mail.google.com"},
    {"Google", "accounts.google.com"},
    {"Amazon", "amazon.com"},
    {"Netflix", "netflix.com"},
    {"Spotify", "spotify.com"},
    {"Dropbox", "dropbox.com"},
    {"Slack", "slack.com"},
    {"GitLab", "gitlab.com"},
    {"Bitbucket", "bitbucket.org"},
    {"Microsoft", "login.live.com"},
    {"Apple ID", "appleid.apple.com"},
    {"PayPal", "paypal.com"},
    {"eBay", "ebay.com"},
    {"LinkedIn", "linkedin.com"},
    {"Twitter", "twitter.com"},
    {"Facebook", "facebook.com"},
    {"Instagram", "instagram.com"},
    {"Reddit", "reddit.com"},
    {"Stack Overflow", "stackoverflow.com"},
    {"Jira", "atlassian.net"},
    {"Docker Hub", "hub.docker.com"},
    {"npm", "npmjs.com"},
    {"AWS Console", "console.aws.amazon.com"},
    {"DigitalOcean", "cloud.digitalocean.com"},
    {"Heroku", "heroku.com"},
    {"Zoom", "zoom.us"},
    {"Airbnb", "airbnb.com"},
    {"Booking", "booking.com"},
    {"Uber", "uber.com"},
    {"Steam", "steampowered.com"},
    {"Twitch", "twitch.tv"},
    {"Adobe", "adobe.com"},
    {"Figma", "figma.com"},
    {"Notion", "notion.so"},
    {"Trello", "trello.com"},
    {"Evernote", "evernote.com"},
    {"Wikipedia", "wikipedia.org"},
    {"Mozilla", "accounts.firefox.com"},
    {"Proton Mail", "proton.me"},
    {"Fastmail", "fastmail.com"},
    {"Yahoo Mail", "login.yahoo.com"},
};
// A login whose name is taken from this list gets "Bank of" and its entry as a name, and a host
// made from the entry.
const std::vector<std::string> banks{"Scotland",    "Ireland",    "America", "the West",    "Montreal",
                                     "Hope Valley", "Northfield", "Ashford", "Kingsbridge", "Riverside"};
// The three empty entries leave a name without a suffix.
const std::vector<std::string> qualifiers{"",       "",      "",     "work", "personal", "old",  "family",
                                          "backup", "admin", "test", "2",    "shared",   "team", "legacy"};
const std::vector<std::string> firstNames{"robin", "alex",  "sam",   "jordan", "morgan", "casey", "taylor",
                                          "jamie", "riley", "avery", "quinn",  "drew",   "noah",  "emma"};
const std::vector<std::string> lastNames{"ash",  "baker", "carter", "dunn",   "ellis", "fox",  "grant",
                                         "hale", "irwin", "jones",  "keller", "lane",  "moss", "north"};
const std::vector<std::string> mailHosts{"example.com", "mail.example.org", "corp.example.net", "example.co.uk"};
const std::vector<std::string> words{"river",   "candle", "orbit",  "maple",  "quiet", "harbor", "velvet", "tiger",
                                     "lantern", "frost",  "meadow", "copper", "pilot", "saddle", "marble", "echo"};
const std::vector<std::string> folderNames{"Work",   "Personal", "Finance", "Shopping",
                                           "Social", "Travel",   "Dev",     "Family"};

// Drawn from a pool of distinct passwords: the security review estimates each distinct one,
// and with 10,000 of them it runs for minutes, which a page benchmark does not need.
constexpr int distinctPasswords = 400;

// The index is reduced to one of 400 slots, and each slot seeds its own draw, so the same slot
// always gives the same password. Index 417 maps to slot 17, and since 17 % 17 == 0 it gives
// "summer17". Slot 85 also gives a summer password, because the % 17 test comes first.
std::string passwordFor(int index)
{
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+";
    const int slot = index % distinctPasswords;
    qh::bench::Draw draw(1000 + static_cast<unsigned long long>(slot));
    if (slot % 17 == 0) {
        return "summer" + std::to_string(slot);
    }
    if (slot % 5 == 0) {
        return draw.pick(words) + "-" + draw.pick(words) + "-" + draw.pick(words) + std::to_string(slot);
    }
    std::string password;
    // The length is 14 plus one draw, and each character is drawn from the alphabet above.
    for (int i = 0, length = 14 + draw.below(8); i < length; ++i) {
        password += alphabet[std::size_t(draw.below(int(alphabet.size())))];
    }
    return password;
}

struct Seeded
{
    qh::vault::ItemType type;
    qh::vault::ItemPayload payload;
};

// Every item takes its values from the shared draw, in order. Adding or reordering a draw changes
// every item seeded after it.
Seeded itemFor(qh::bench::Draw& draw, int index)
{
    // The kind picks the type: below 85 a login, 85 to 89 a card, 90 to 96 a note, and otherwise
    // an identity.
    const int kind = draw.below(100);
    const std::string person = draw.pick(firstNames) + "." + draw.pick(lastNames);
    if (kind < 85) {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        std::string name;
        std::string url;
        if (draw.below(10) == 0) {
            const std::string bank = draw.pick(banks);
            name = "Bank of " + bank;
            std::string host = bank;
            host.erase(std::remove(host.begin(), host.end(), ' '), host.end());
            std::transform(host.begin(), host.end(), host.begin(), [](char c) { return char(std::tolower(c)); });
            url = "https://online.bankof" + host + ".example/login";
        } else {
            const Service& service = draw.pick(services);
            name = service.name;
            url = "https://" + service.host + "/login";
            // Some service logins are given one shared URL in place of the service's own.
            if (draw.below(40) == 0) {
                url = "https://ci.example.com/oauth/github/callback"; // some sign in through it
            }
        }
        if (const std::string& qualifier = draw.pick(qualifiers); !qualifier.empty()) {
            name += " " + qualifier;
        }
        payload.setString("name", name);
        // The index modulo 97 is added to the name, so item 200 gets a 6 after the person's name.
        payload.setString("username", person + std::to_string(index % 97) + "@" + draw.pick(mailHosts));
        // The password comes from passwordFor, so it is one of the pool's 400 passwords.
        payload.setString("password", passwordFor(draw.below(itemCount)));
        payload.setString("url", url);
        if (draw.below(4) == 0) {
            payload.setString("notes", "Recovery codes are in the safe. Security question: first pet.");
        }
        return {qh::vault::ItemType::Login, std::move(payload)};
    }
    if (kind < 90) {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Card);
        payload.setString("name", draw.pick(std::vector<std::string>{"Visa", "Mastercard", "Amex"}) + " " +
                                      std::to_string(1000 + draw.below(9000)));
        payload.setString("number", "4111 1111 1111 " + std::to_string(1000 + draw.below(9000)));
        return {qh::vault::ItemType::Card, std::move(payload)};
    }
    if (kind < 97) {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Note);
        payload.setString("name", "Note about " + draw.pick(words) + " " + std::to_string(index));
        payload.setString("notes", std::string(200, 'n'));
        return {qh::vault::ItemType::Note, std::move(payload)};
    }
    qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Identity);
    payload.setString("name", "Identity " + person);
    return {qh::vault::ItemType::Identity, std::move(payload)};
}

// Encrypts the text with the vault key and returns the base64 ciphertext and nonce in that order.
std::pair<std::string, std::string> seal(const std::string& text, const qh::vault::UnlockedKeys& keys)
{
    const auto envelope = qh::crypto::encryptToBase64(
        qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        qh::crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
    return {envelope.ciphertext, envelope.nonce};
}

// Writes folders and items straight to the server under the controller's own vault session,
// far quicker than the store's one-at-a-time writes with a cache save each. Empty on success.
QString seed(qh::test::BlockingHttp& http, const qh::vault::UnlockedKeys& keys)
{
    // The folder ids come from the server's replies, and items are assigned only to ids it
    // returned.
    std::vector<std::string> folderIds;
    int order = 0;
    for (const std::string& name : folderNames) {
        const auto [ciphertext, nonce] = seal(name, keys);
        const auto reply =
            http.post(QStringLiteral("/api/folders"), folderBody(ciphertext, nonce, std::nullopt, order++));
        const auto body = reply.json();
        // A folder counts as created only on a 200 or 201 whose body has a string id.
        if ((reply.status != 200 && reply.status != 201) || !body.is_object() || !body["id"].is_string()) {
            return QStringLiteral("creating a folder failed: %1").arg(reply.status);
        }
        folderIds.push_back(body["id"].get<std::string>());
    }
    // The fixed seed gives the same vault every run for a given itemCount.
    qh::bench::Draw draw(7);
    std::vector<std::string> touchable;
    for (int i = 0; i < itemCount; ++i) {
        const Seeded item = itemFor(draw, i);
        const auto [ciphertext, nonce] = seal(item.payload.toText(), keys);
        // The folder index is drawn only for items that go into a folder, and that affects every
        // draw after it.
        const std::optional<std::string> folder =
            draw.below(10) < 6 ? std::optional(folderIds[std::size_t(draw.below(int(folderIds.size())))])
                               : std::nullopt;
        const auto reply = http.post(QStringLiteral("/api/items"), newItemBody(std::int32_t(item.type), ciphertext,
                                                                               nonce, folder, draw.below(20) == 0));
        const auto body = reply.json();
        if ((reply.status != 200 && reply.status != 201) || !body.is_object() || !body["id"].is_string()) {
            return QStringLiteral("creating an item failed: %1").arg(reply.status);
        }
        // One draw per item decides whether it is touched later.
        if (draw.below(10) == 0) {
            touchable.push_back(body["id"].get<std::string>());
        }
    }
    // A tenth has been used, so that the recently-used order is not the name order.
    for (const std::string& id : touchable) {
        // expectedVersion is 1 because each item has just been created and not yet changed.
        const auto reply =
            http.post(QStringLiteral("/api/items/%1/touch").arg(QString::fromStdString(id)), {{"expectedVersion", 1}});
        if (reply.status != 200) {
            return QStringLiteral("touching an item failed: %1").arg(reply.status);
        }
    }
    return {};
}

// Counts the paints of a widget and tells of each before it happens.
class PaintCounter : public QObject
{
public:
    // The filter is installed right away, so every later paint of the widget is counted.
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;
    std::function<void()> beforePaint;

protected:
    // Returns false so the widget still paints. The hook therefore runs before the widget's own
    // paint handling.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (beforePaint) {
                beforePaint();
            }
        }
        return false;
    }
};

// Runs the event loop until the condition holds, without the test library's sleeps between
// rounds: they would show as stalls and delay what is timed.
bool spin(const std::function<bool()>& condition, int ms = timeoutMs)
{
    // The 5 ms interval bounds how late a change that no event announces, such as a file's
    // modification time, is noticed.
    QTimer poke; // wakes the loop for conditions no event announces
    poke.start(5);
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        // The timeout is checked only between rounds of events, so a long round can run past it.
        if (waited.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// An even count gives the mean of the two middle values: {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double millisecondsOf(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Prints a figure under its sized name, and under the plain one for the customary size.
void print(const char* name, double value, int precision = 1)
{
    // With 2,000 items, "memory_mb" prints as "memory_mb_2000: 12.3".
    std::printf("%s_%d: %.*f\n", name, itemCount, precision, value);
    if (itemCount == 10000) {
        std::printf("%s: %.*f\n", name, precision, value);
    }
    std::fflush(stdout);
}

int runSize()
{
    // Each size gets its own account address.
    benchEmail = QStringLiteral("page-bench-%1@example.com").arg(itemCount);
    qh::test::ServerProcess server;
    if (!server.start()) {
        return fail(server.errorString());
    }
    qh::test::BlockingHttp http(server.baseUrl());
    const qh::test::Device device;
    // Running holds the controller. It is reset and rebuilt later on the same device, which reuses
    // the device's cache file.
    auto running = std::make_unique<qh::test::Running>(device, server.baseUrl());
    if (const QString problem = running->openNewVault(http, benchEmail); !problem.isEmpty()) {
        return fail(problem);
    }
    AppController& controller = *running->controller;

    // A sign-in of our own for the bearer; the vault session is the controller's, so that the
    // server counts the seeded items as the controller's own writes.
    {
        // A separate PKCE sign-in supplies a bearer token for the direct requests.
        const accounts::Pkce pkce = accounts::Pkce::create();
        const auto code = accounts::login(http, benchEmail, accounts::defaultPassword, pkce).json();
        if (!code.is_object() || !code["code"].is_string()) {
            return fail(QStringLiteral("sign-in for seeding failed"));
        }
        const accounts::Tokens tokens = accounts::tokensOf(
            accounts::exchangeCode(http, QByteArray::fromStdString(code["code"].get<std::string>()), pkce.verifier));
        // Seeding needs both the new tokens and the controller's vault session token.
        if (!tokens.isValid() || !controller.session().token()) {
            return fail(QStringLiteral("no tokens for seeding"));
        }
        http.setBearer(tokens.access);
        http.setVaultSession(controller.session().token()->toLatin1());
    }
    // The items are sealed with the controller's own unlocked keys, so its store can decrypt them.
    if (const QString problem = seed(http, *controller.session().unlockedKeys()); !problem.isEmpty()) {
        return fail(problem);
    }
    {
        bool refreshed = false;
        controller.store().refresh([&refreshed] { refreshed = true; });
        // The refresh must bring back every seeded item.
        if (!waitFor([&] { return refreshed; }) || controller.store().items().size() != std::size_t(itemCount)) {
            return fail(QStringLiteral("the refresh brought %1 items").arg(controller.store().items().size()));
        }
    }
    {
        // The list shows each item's worst finding: a report must exist.
        bool reported = false;
        // Connected before scan() is called, so the report signal cannot be missed.
        const auto connection = QObject::connect(&controller.watchtower(), &WatchtowerScan::reportChanged,
                                                 [&reported] { reported = true; });
        QElapsedTimer scanTimer;
        scanTimer.start();
        controller.watchtower().scan(true);
        // Waits for both a report and the end of the scan.
        if (!waitFor([&] { return reported && !controller.watchtower().running(); })) {
            return fail(QStringLiteral("the security review did not finish"));
        }
        // Disconnected because the lambda refers to a local that goes out of scope at the end of
        // this block.
        QObject::disconnect(connection);
        std::fprintf(stderr, "vault_page_bench: security review of %d items took %.1f s\n", itemCount,
                     double(scanTimer.elapsed()) / 1000.0);
    }

    // ---- The page over the open store ----

    // The store's change reaches this before the page's own slot and the one below after it.
    QElapsedTimer sinceChange;
    // The flag is set only for the rename later on, and each armed change is measured once.
    bool changeArmed = false;
    double changeSlotsMs = -1;
    // Connected before the page exists, so this slot runs before the page's own slot and starts
    // the timer.
    QObject::connect(&controller.store(), &VaultStore::changed, [&] {
        if (changeArmed) {
            sinceChange.start();
        }
    });

    // Memory is read before the page is built and after its first paint, so the difference is what
    // the page costs.
    const long rssBefore = qh::bench::residentKiB().first;
    auto clipboard = std::make_unique<qh::ui::SecretClipboard>(controller.settings());
    auto page = std::make_unique<qh::ui::VaultPage>(controller, *clipboard);
    // Connected after the page, so this slot reads the timer after the page's slot has run, then
    // disarms.
    QObject::connect(&controller.store(), &VaultStore::changed, [&] {
        if (changeArmed && sinceChange.isValid()) {
            changeSlotsMs = millisecondsOf(sinceChange);
            changeArmed = false;
        }
    });
    page->resize(1100, 700);
    page->show();
    page->activateWindow();
    if (!QTest::qWaitForWindowExposed(page.get())) {
        return fail(QStringLiteral("the page was never shown"));
    }
    // The widgets are found by object name, and the sort box must offer exactly three orders.
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("vaultSearch"));
    auto* sort = page->findChild<QComboBox*>(QStringLiteral("vaultSort"));
    auto* list = page->findChild<QListView*>(QStringLiteral("itemList"));
    if (!search || !sort || !list || sort->count() != 3) {
        return fail(QStringLiteral("the page lacks its search, sort or list"));
    }
    PaintCounter listPaints(list->viewport());
    // The page is entered after the counter is in place, and the wait lasts until its first paint.
    page->enter();
    if (!waitFor([&] { return listPaints.paints > 0; }, 10000)) {
        return fail(QStringLiteral("the list was never painted"));
    }
    const long rssAfter = qh::bench::residentKiB().first;
    // Before any search, the list must show every item.
    if (list->model()->rowCount() != itemCount) {
        return fail(QStringLiteral("the list shows %1 rows").arg(list->model()->rowCount()));
    }

    // One keystroke: the key event, the list's rows and the paint that shows them. Posted
    // events (the view's delayed layout, the window's update request) are part of it.
    const auto timeKey = [&](auto press) -> double {
        // Leftover events are handled before the timer starts.
        QCoreApplication::processEvents(); // nothing of the previous step is left
        const int paintsBefore = listPaints.paints;
        QElapsedTimer timer;
        timer.start();
        press();
        // Up to 20 rounds of events are processed until the viewport has painted.
        for (int round = 0; round < 20 && listPaints.paints == paintsBefore; ++round) {
            QCoreApplication::processEvents();
        }
        // If nothing painted, the viewport is repainted directly, so every sample includes one
        // paint.
        if (listPaints.paints == paintsBefore && list->isVisible()) {
            list->viewport()->repaint();
        }
        // One more round takes in the posted events that follow the paint.
        QCoreApplication::processEvents();
        return millisecondsOf(timer);
    };
    std::vector<double> keystrokes;
    const QString typed = QStringLiteral("github");
    // Six keys and six backspaces in each of the three orders give 36 samples.
    for (int mode = 0; mode < sort->count(); ++mode) {
        sort->setCurrentIndex(mode);
        // The resort after an order change settles outside the timed keys.
        QTest::qWait(50);
        for (const QChar c : typed) {
            keystrokes.push_back(timeKey([&] { QTest::keyClick(search, c.toLatin1()); }));
        }
        if (search->text() != typed || list->model()->rowCount() == 0) {
            return fail(QStringLiteral("the search did not take"));
        }
        for (qsizetype i = 0; i < typed.size(); ++i) {
            keystrokes.push_back(timeKey([&] { QTest::keyClick(search, Qt::Key_Backspace); }));
        }
        // After the backspaces, the search must be empty and the full list back.
        if (!search->text().isEmpty() || list->model()->rowCount() != itemCount) {
            return fail(QStringLiteral("deleting the search did not take"));
        }
    }
    sort->setCurrentIndex(0);
    QTest::qWait(50);

    // The same typing in the hotkey's search box, which keeps its own keys like the list.
    qh::ui::QuickSearch quickSearch(controller, *clipboard);
    // The results are filled before the box is shown.
    quickSearch.refreshResults();
    quickSearch.show();
    auto* quickResults = quickSearch.findChild<QListWidget*>(QStringLiteral("quickSearchResults"));
    if (!QTest::qWaitForWindowExposed(&quickSearch) || quickResults == nullptr) {
        return fail(QStringLiteral("quick search was never shown"));
    }
    PaintCounter quickPaints(quickResults->viewport());
    // Timed the same way as the page's keys, but without the forced repaint.
    const auto timeQuickKey = [&](auto press) -> double {
        QCoreApplication::processEvents();
        const int paintsBefore = quickPaints.paints;
        QElapsedTimer timer;
        timer.start();
        press();
        for (int round = 0; round < 20 && quickPaints.paints == paintsBefore; ++round) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return millisecondsOf(timer);
    };
    std::vector<double> quickKeystrokes;
    for (const QChar c : typed) {
        quickKeystrokes.push_back(timeQuickKey([&] { QTest::keyClick(quickSearch.queryField(), c.toLatin1()); }));
    }
    // The typed text must find at least one result.
    if (quickResults->count() == 0) {
        return fail(QStringLiteral("quick search found nothing"));
    }
    for (qsizetype i = 0; i < typed.size(); ++i) {
        quickKeystrokes.push_back(timeQuickKey([&] { QTest::keyClick(quickSearch.queryField(), Qt::Key_Backspace); }));
    }
    quickSearch.dismiss();

    // One item renamed: rebuild_after_change_ms is the synchronous work of every slot of the
    // store's change signal (the page's filter update, filters and list rebuild, the start of
    // the security review). The stalls run from the request until the write's answer, the
    // review and the offline cache file are all done.
    const VaultItem& first = controller.store().items().front();
    // The id is copied, because the reference into the store's items may not stay valid once the
    // store changes.
    const std::string changedId = first.id;
    qh::vault::ItemPayload renamed = first.payload;
    renamed.setString("name", "GitHub renamed");
    // The cache file's time is read before the write, so settling waits for a newer save.
    const QDateTime cacheBefore = QFileInfo(device.file("vault-cache.json")).lastModified();
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // Each tick records the gap since the one before. The longest gap is the longest time the loop
    // was blocked.
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
    std::optional<bool> written;
    // Armed right before the update, so only this change is measured.
    changeArmed = true;
    sinceTick.start();
    ticker.start();
    controller.store().updateItem(changedId, renamed, first.version, first.folderId, first.isFavorite,
                                  [&written](Result<VaultItem> result) { written = bool(result); });
    // Settled means the write has answered, the review has stopped, and the cache file has a new
    // modification time.
    const bool settled = spin([&] {
        return written.has_value() && !controller.watchtower().running() &&
               QFileInfo(device.file("vault-cache.json")).lastModified() != cacheBefore;
    });
    QElapsedTimer quiet;
    quiet.start();
    // Another 300 ms catches stalls that come after the settling point.
    spin([&] { return quiet.elapsed() >= 300; });
    ticker.stop();
    // Fails when the wait timed out, the write failed, or the change slots were never measured.
    if (!settled || !*written || changeSlotsMs < 0) {
        return fail(QStringLiteral("the change did not settle"));
    }

    print("keystroke_max_ms", *std::max_element(keystrokes.begin(), keystrokes.end()));
    print("keystroke_median_ms", median(keystrokes));
    print("quick_search_keystroke_max_ms", *std::max_element(quickKeystrokes.begin(), quickKeystrokes.end()));
    print("rebuild_after_change_ms", changeSlotsMs);
    print("change_gui_blocked_max_ms", double(longestStall), 0);
    print("memory_mb", double(rssAfter - rssBefore) / 1024.0);

    // ---- Unlocking from the warm offline cache ----

    page.reset();
    // The page and clipboard go before running, because they hold references into its controller.
    clipboard.reset();
    // Releasing running waits for the cache file to be written.
    running.reset(); // waits for the cache file
    running = std::make_unique<qh::test::Running>(device, server.baseUrl());
    AppController& fresh = *running->controller;
    fresh.start();
    // The fresh controller must reach the lock screen with its key-derivation parameters loaded.
    if (!waitFor([&] { return running->phase() == Phase::Locked; }) || !fresh.kdf()) {
        return fail(QStringLiteral("the fresh start did not reach the lock screen"));
    }
    qh::ui::AppWindow window(fresh);
    window.resize(1100, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return fail(QStringLiteral("the window was never shown"));
    }
    // Gives the window 100 ms to settle before its list is looked up.
    QTest::qWait(100);
    auto* freshList = window.findChild<QListView*>(QStringLiteral("itemList"));
    if (!freshList) {
        return fail(QStringLiteral("the window has no item list"));
    }
    // Timed to the end of the first paint of the list with every item: the check runs after
    // the paint under way.
    PaintCounter freshPaints(freshList->viewport());
    QElapsedTimer unlockTimer;
    double unlockMs = -1;
    bool timing = false;
    // On the first paint that shows every row, a zero-delay timer is queued, so the time is read
    // after that paint finishes. The timing flag makes this happen only once.
    freshPaints.beforePaint = [&] {
        if (!timing && freshList->model()->rowCount() == itemCount) {
            timing = true;
            QTimer::singleShot(0, [&] { unlockMs = millisecondsOf(unlockTimer); });
        }
    };
    std::optional<QString> unlocked;
    qh::bench::StallMeter unlockStalls;
    unlockStalls.start();
    unlockTimer.start();
    fresh.unlock(qh::test::testMasterPassword, [&unlocked](QString message) { unlocked = message; });
    // A non-empty message from the unlock ends the wait early, and the run then fails.
    const bool shown = spin([&] { return unlockMs >= 0 || (unlocked && !unlocked->isEmpty()); });
    unlockStalls.stop();
    if (!shown || unlockMs < 0) {
        return fail(QStringLiteral("the unlock did not show the list: %1").arg(unlocked.value_or(QString())));
    }
    // What follows the painted list: the sync with the server and the review it starts.
    qh::bench::StallMeter settleStalls;
    settleStalls.start();
    // Waits until the unlock has answered and the store is no longer syncing, then waits a further
    // 500 ms.
    spin([&] { return unlocked.has_value() && !fresh.store().syncing(); });
    QElapsedTimer afterSync;
    afterSync.start();
    spin([&] { return afterSync.elapsed() >= 500; });
    settleStalls.stop();

    // The parameters are the ones the fresh controller loaded, the same ones the unlock used.
    const qh::vault::KdfParams params = *fresh.kdf();
    const QByteArray password = qh::test::testMasterPassword.toUtf8();
    std::vector<double> derivations;
    // The median of three derivations is used.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        const qh::vault::UnlockMaterial material = qh::vault::UnlockMaterial::derive(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(password.constData()),
                                 std::size_t(password.size())),
            params);
        derivations.push_back(millisecondsOf(timer));
    }
    const double argon2Ms = median(derivations);

    print("unlock_to_list_ms", unlockMs);
    print("argon2id_ms", argon2Ms);
    // For example, 900 ms over 600 ms prints 1.50.
    print("unlock_ratio", unlockMs / argon2Ms, 2);
    print("unlock_gui_blocked_max_ms", double(unlockStalls.longestMs()), 0);
    print("unlock_sync_gui_blocked_max_ms", double(settleStalls.longestMs()), 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs offscreen unless the environment already names a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    qh::crypto::ensureInitialized();
    qh::ui::applyTheme();

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        bool number = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&number);
        // Arguments that are not numbers, or are below 100, are rejected before any run starts.
        if (!number || size < 100) {
            return fail(QStringLiteral("sizes are item counts of at least 100, not %1").arg(argv[i]));
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) {
        sizes.push_back(10000);
    }
    for (const int size : sizes) {
        // Set before runSize(), which reads it through the helpers.
        itemCount = size;
        if (const int failed = runSize(); failed != 0) {
            return failed;
        }
    }
    return 0;
}
