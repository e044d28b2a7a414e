/*
 * Drives the settings window and the feedback form of a launched Palomet with clicks, keys and
 * wheel turns, and checks the rows on screen, the form objects, the model and the INI file against
 * each other. The fixture puts a fake notification center, a fake push registrar and a loopback
 * relay into the environment. What has to hold at startup is therefore set before launch(), and
 * openSettings() comes before any helper that looks up a row. Answers arrive through the event
 * loop, so the tests wait with runUntil() or settleEvents() before they look. The last fixtures
 * run the real event loop to its end and judge a quit by its exit code.
 */
#include "WindowTestSupport.h"

#include "FakeNotificationCenter.h"
#include "FreedesktopNotificationCenter.h"
#include "InMemoryKeyStore.h"
#include "LoopbackHttpServer.h"
#include "PushRegistrar.h"
#include "QuitGate.h"
#include "WindowFit.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMNotificationDelegate.h"
#include "services/PMWebPushKeys.h"
#include "services/RegisteredPreferences.h"
#include "settings/FeedbackForm.h"
#include "settings/SettingsForm.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlProperty>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using ui::SettingsForm;

// The settings window of a launched application, tall enough that every row is on screen, with
// a notification center the test answers for.
class SettingsWindowTest : public test::WindowTest
{
protected:
    // Only stores the hook that fills in the environment. The hook reads m_desktopCenter when it
    // is called, not here, so a test that wants the desktop's own center sets it before launch().
    // The fakes stay in the fixture as well, so a test can change their answers while the
    // application runs.
    SettingsWindowTest()
    {
        m_registrar = std::make_shared<FakePushRegistrar>(QByteArray());
        adjustEnvironment = [this](PMAppEnvironment &env) {
            // A relay on loopback (it answers 404 unless a test queues an answer); the
            // registrar counts the requests.
            m_registration = std::make_shared<PMAPNSRegistration>(
                env.defaults, std::make_shared<PMWebPushKeys>(std::make_shared<InMemoryKeyStore>()),
                m_registrar,
                PushRelayClient(PushRelaySettings{m_relay.baseUrl().toString(),
                                                  QStringLiteral("relay-secret-of-the-tests")}));
            env.remoteNotifications = m_registration;
            env.notificationCenter = m_desktopCenter ? m_desktopCenter : m_center;
        };
    }

    // Opens the window through the main window's own openSettings and fills m_settings and m_form,
    // which the helpers below depend on. It returns a value, and gtest's ASSERT macros work only
    // in functions returning void; so failures are recorded with EXPECT and a null result tells
    // the caller, who wraps the call in ASSERT_TRUE.
    QQuickWindow *openSettings()
    {
        QMetaObject::invokeMethod(window(), "openSettings");
        auto *settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
        EXPECT_NE(settings, nullptr);
        if (!settings)
            return nullptr;
        // clickRow() aims at scene coordinates and does not scroll, so a row below the window's
        // edge could not be hit.
        settings->resize(680, 1700);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(settings, test::eventWaitLimitMs));
        m_settings = settings;
        m_form = settings->findChild<SettingsForm *>(QStringLiteral("settingsForm"));
        EXPECT_NE(m_form, nullptr);
        test::settleEvents(30);
        return settings;
    }

    // What the desktop's notification center says from now on.
    void answerPermission(NotificationAuthorizationStatus status) { m_center->setStatus(status); }

    QQuickItem *row(const QString &name) { return test::findItem(m_settings->contentItem(), name); }
    // False for a row that is hidden and for one that does not exist at all; the tests use it for
    // both, as some rows are there only in certain states.
    bool shown(const QString &name)
    {
        QQuickItem *found = row(name);
        return found && found->isVisible();
    }
    // Clicks the middle of the row with a real mouse event, so whatever handles input in the
    // window decides what happens. It insists on a visible row but not on an enabled one, because
    // some tests click disabled rows to show that nothing changes. A failed ASSERT leaves only
    // this helper; the test itself goes on.
    void clickRow(const QString &name)
    {
        QQuickItem *target = row(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_settings, Qt::LeftButton, {}, centre.toPoint());
        test::settleEvents(20);
    }
    // The value as the INI file holds it, read by another reader.
    QVariant stored(const char *key)
    {
        // A key that was never written gives an invalid QVariant, which the tests use to tell
        // "default shown" from "default stored". Switches are compared as strings, since a bool
        // and the INI file's text both read "true" or "false" that way.
        QSettings file(defaults->filePath(), QSettings::IniFormat);
        return file.value(QLatin1String(key));
    }
    // For rows known to exist; shown() is the one to ask when a row may be missing.
    QString text(const QString &name) { return row(name)->property("text").toString(); }
    void saveSettingsScreenshot(const QString &name, int height = 1700)
    {
        // The window keeps this size afterwards, so clicks that follow a shorter screenshot happen
        // in the shorter window.
        m_settings->resize(680, height);
        test::settleEvents(40);
        const QImage image = m_settings->grabWindow();
        QDir().mkpath(QStringLiteral(PALOMET_SCREENSHOT_DIR));
        image.save(QStringLiteral(PALOMET_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }

    test::LoopbackHttpServer m_relay;
    std::shared_ptr<FakePushRegistrar> m_registrar;
    std::shared_ptr<PMAPNSRegistration> m_registration;
    // The desktop's notification center instead of the fake one, when a test sets it.
    std::shared_ptr<NotificationCenter> m_desktopCenter;
    std::shared_ptr<FakeNotificationCenter> m_center = [] {
        // Nothing decided until a test says otherwise.
        auto center = std::make_shared<FakeNotificationCenter>();
        center->setStatus(NotificationAuthorizationStatus::NotDetermined);
        return center;
    }();
    // Owned by the application's window, not by the fixture; null until openSettings() has found
    // them.
    QQuickWindow *m_settings = nullptr;
    SettingsForm *m_form = nullptr;
};

// Checks a switch in three places: the row's checked state, the INI file and the defaults object
// the model reads. The first pass must come before any click, since it shows that opening the
// window stores nothing.
TEST_F(SettingsWindowTest, EveryToggleWritesItsPreferenceAtOnce)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    EXPECT_GE(m_settings->minimumWidth(), 620);
    EXPECT_GE(m_settings->minimumHeight(), 560);

    // The order matters. Turning off link previews disables the row that loads them automatically,
    // and turning off notifications disables the three rows that depend on them. Both master
    // switches therefore come after their dependents, which would otherwise ignore their click.
    const struct
    {
        const char *row;
        const char *key;
        bool initially;
    } toggles[] = {
        {"notificationsPreviewToggle", PreferenceKeys::notificationsPreview, true},
        {"notificationsWhenActiveToggle", PreferenceKeys::notificationsWhenActive, false},
        {"notificationsSoundToggle", PreferenceKeys::notificationsSound, true},
        {"showTypingIndicatorsToggle", PreferenceKeys::showTypingIndicators, true},
        {"sendTypingIndicatorsToggle", PreferenceKeys::sendTypingIndicators, true},
        {"sendReadReceiptsToggle", PreferenceKeys::sendReadReceipts, true},
        {"autoLoadImagePreviewsToggle", PreferenceKeys::autoLoadImagePreviews, true},
        {"autoLoadLinkPreviewsToggle", PreferenceKeys::autoLoadLinkPreviews, true},
        {"linkPreviewsEnabledToggle", PreferenceKeys::linkPreviewsEnabled, true},
        {"notificationsEnabledToggle", PreferenceKeys::notificationsEnabled, true},
    };
    // A first start shows the defaults and has written nothing.
    for (const auto &t : toggles) {
        const QString name = QString::fromLatin1(t.row);
        EXPECT_EQ(row(name)->property("checked").toBool(), t.initially) << t.row;
        EXPECT_FALSE(stored(t.key).isValid()) << t.key;
    }
    saveSettingsScreenshot(QStringLiteral("settings-defaults"));

    for (const auto &t : toggles) {
        const QString name = QString::fromLatin1(t.row);
        clickRow(name);
        // One click turns the starting value round: a switch that starts on is stored as "false"
        // and shows unchecked, one that starts off is stored as "true".
        EXPECT_EQ(stored(t.key).toString(),
                  t.initially ? QStringLiteral("false") : QStringLiteral("true"))
            << t.key;
        EXPECT_EQ(row(name)->property("checked").toBool(), !t.initially) << t.row;
    }
    // The model's readers see the same values.
    EXPECT_FALSE(defaults->boolValue(QLatin1String(PreferenceKeys::sendReadReceipts)));
    EXPECT_TRUE(defaults->boolValue(QLatin1String(PreferenceKeys::notificationsWhenActive)));
}

// A master switch greys out its dependents without touching their values. Checked for
// notifications with a full off and on cycle, and for link previews with the switch left off.
TEST_F(SettingsWindowTest, DependentRowsAreDisabledButKeepTheirValues)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    answerPermission(NotificationAuthorizationStatus::Authorized);
    const QStringList notificationRows{"notificationsPreviewToggle",
                                       "notificationsWhenActiveToggle", "notificationsSoundToggle"};
    // Sound starts on, so turning it off first gives the row a value that differs from its
    // default. Were it reset while disabled, the check after the cycle would find it on again.
    clickRow(QStringLiteral("notificationsSoundToggle")); // sound off before
    clickRow(QStringLiteral("notificationsEnabledToggle"));
    EXPECT_FALSE(m_form->notificationsEnabled());
    for (const QString &name : notificationRows) {
        EXPECT_TRUE(row(name)->isVisible()) << name.toStdString();
        EXPECT_FALSE(row(name)->isEnabled()) << name.toStdString();
    }
    // A click on a disabled row changes nothing.
    clickRow(QStringLiteral("notificationsPreviewToggle"));
    EXPECT_TRUE(m_form->notificationsPreview());
    // Typing indicators do not belong to the notification group, so its switch must leave them
    // alone.
    EXPECT_TRUE(row(QStringLiteral("showTypingIndicatorsToggle"))->isEnabled());

    clickRow(QStringLiteral("notificationsEnabledToggle"));
    for (const QString &name : notificationRows)
        EXPECT_TRUE(row(name)->isEnabled()) << name.toStdString();
    EXPECT_TRUE(m_form->notificationsPreview());
    EXPECT_FALSE(m_form->notificationsWhenActive());
    EXPECT_FALSE(m_form->notificationsSound()) << "kept while the row was disabled";
    // The desktop's answer reaches the form through the event loop, some time after the click that
    // turned notifications on; hence the wait instead of a plain check.
    ASSERT_TRUE(test::runUntil([&] {
        return m_form->systemNotificationStatus() == SettingsForm::PermissionStatus::Authorized;
    }));

    // Only the automatic loading of link previews depends on this switch. Its row stays checked
    // though disabled, and the image row stays enabled.
    clickRow(QStringLiteral("linkPreviewsEnabledToggle"));
    EXPECT_FALSE(row(QStringLiteral("autoLoadLinkPreviewsToggle"))->isEnabled());
    EXPECT_TRUE(row(QStringLiteral("autoLoadLinkPreviewsToggle"))->property("checked").toBool());
    EXPECT_TRUE(row(QStringLiteral("autoLoadImagePreviewsToggle"))->isEnabled());
}

// Takes the permission row through undecided, authorized and denied. The fake's status is changed
// behind the window's back, so refresh() has to make the form read it again, and the wait covers
// the time until the answer arrives.
TEST_F(SettingsWindowTest, TheDesktopsAnswerDecidesThePermissionRow)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    // Until the first read the row offers "Enable".
    EXPECT_TRUE(shown(QStringLiteral("permissionEnableButton")));

    answerPermission(NotificationAuthorizationStatus::Authorized);
    m_form->refresh();
    ASSERT_TRUE(test::runUntil([&] { return shown(QStringLiteral("permissionEnabled")); }));
    EXPECT_FALSE(shown(QStringLiteral("permissionEnableButton")));
    EXPECT_EQ(text(QStringLiteral("permissionEnabled")), QStringLiteral("Enabled"));

    // Reading the status never changes a preference, even a denial.
    m_center->setStatus(NotificationAuthorizationStatus::Denied);
    m_form->refresh();
    ASSERT_TRUE(test::runUntil([&] { return shown(QStringLiteral("permissionDenied")); }));
    // A denial read by refresh() leaves the preference on. Only a request made by turning the
    // switch on may flip it back, which the next test covers.
    EXPECT_TRUE(m_form->notificationsEnabled());
    EXPECT_EQ(text(QStringLiteral("permissionDenied")),
              QStringLiteral("Denied — enable in your desktop's settings"));
    EXPECT_FALSE(text(QStringLiteral("permissionDenied")).contains(QStringLiteral("Mac")));
}

// Turning notifications on asks the desktop. A refusal puts switch and stored value back to off, a
// grant leaves them on. The request counter separates asking from merely reading the status.
TEST_F(SettingsWindowTest, TurningNotificationsOnWhileTheDesktopRefusesFlipsTheToggleBack)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    // Never decided: the request asks, and the desktop refuses.
    answerPermission(NotificationAuthorizationStatus::NotDetermined);
    // The status is still undecided; this sets how the fake answers once it is asked.
    m_center->setGrantOnRequest(false);
    clickRow(QStringLiteral("notificationsEnabledToggle"));
    EXPECT_EQ(stored(PreferenceKeys::notificationsEnabled).toString(), QStringLiteral("false"));
    EXPECT_EQ(m_center->authorizationRequests, 0) << "turning off asks nothing";

    clickRow(QStringLiteral("notificationsEnabledToggle"));
    ASSERT_TRUE(test::runUntil([&] {
        return m_form->systemNotificationStatus() == SettingsForm::PermissionStatus::Denied;
    }));
    // One request for the whole off and on cycle: turning off added none, turning on added one.
    EXPECT_EQ(m_center->authorizationRequests, 1);
    EXPECT_FALSE(m_form->notificationsEnabled());
    EXPECT_EQ(stored(PreferenceKeys::notificationsEnabled).toString(), QStringLiteral("false"));
    EXPECT_FALSE(row(QStringLiteral("notificationsEnabledToggle"))->property("checked").toBool());
    EXPECT_TRUE(shown(QStringLiteral("permissionDenied")));
    // Taken at a height of 700, which the window keeps for the rest of the test.
    saveSettingsScreenshot(QStringLiteral("settings-permission-denied"), 700);

    // Granted: the toggle stays on.
    m_center->setStatus(NotificationAuthorizationStatus::NotDetermined);
    // The refusal has already turned the switch off, so a single click is enough to ask again,
    // this time with a grant waiting.
    m_center->setGrantOnRequest(true);
    clickRow(QStringLiteral("notificationsEnabledToggle"));
    ASSERT_TRUE(test::runUntil([&] {
        return m_form->systemNotificationStatus() == SettingsForm::PermissionStatus::Authorized;
    }));
    EXPECT_TRUE(m_form->notificationsEnabled());
    EXPECT_EQ(stored(PreferenceKeys::notificationsEnabled).toString(), QStringLiteral("true"));
}

// Walks the push section through its states in one run, each step building on the one before:
// disabled, registering, unavailable, failed, registered, disabled again. Background sync comes
// last because its switch is on screen only while push is off.
TEST_F(SettingsWindowTest, PushSwitchesGoThroughTheModelAndTheStatusRowFollowsItsPrecedence)
{
    PalometApp &palomet = launch();
    waitForStartup();
    PMAppModel &appModel = *palomet.model();
    ASSERT_TRUE(openSettings());
    // Parses the configuration out of the INI file, apart from the model's copy, so a change that
    // never reached the disk shows up. The result can be empty, so it is tested once before its
    // fields are read.
    auto storedConfiguration = [&] {
        return PMPushConfiguration::fromJson(
            stored(PreferenceKeys::pushConfigurationJSON).toString().toUtf8());
    };

    // Off: "Disabled", no retry, the background-sync switch.
    EXPECT_EQ(m_form->pushStatus(), SettingsForm::Status::Disabled);
    EXPECT_TRUE(shown(QStringLiteral("pushDisabled")));
    EXPECT_FALSE(shown(QStringLiteral("retryRegistrationButton")));
    EXPECT_TRUE(shown(QStringLiteral("backgroundSyncToggle")));
    EXPECT_FALSE(shown(QStringLiteral("syncIntervalRow")));

    // On without an endpoint: stored, the retry asks the desktop, "Registering..." with retry.
    clickRow(QStringLiteral("pushEnabledToggle"));
    EXPECT_TRUE(appModel.pushConfiguration().enabled);
    ASSERT_TRUE(storedConfiguration());
    EXPECT_TRUE(storedConfiguration()->enabled);
    EXPECT_FALSE(storedConfiguration()->lastRegisteredAt);
    // The requests add up over the test: turning push on makes the first, the two clicks on retry
    // the second and third. The later checks for 3 show that neither turning push off nor
    // background sync asks again.
    ASSERT_TRUE(test::runUntil([&] { return m_registrar->requestCount() == 1; }));
    EXPECT_TRUE(shown(QStringLiteral("pushRegistering")));
    EXPECT_TRUE(shown(QStringLiteral("retryRegistrationButton")));
    EXPECT_FALSE(shown(QStringLiteral("backgroundSyncToggle")));
    clickRow(QStringLiteral("retryRegistrationButton"));
    ASSERT_TRUE(test::runUntil([&] { return m_registrar->requestCount() == 2; }));

    // The desktop has no push service: why it cannot finish shows under the status.
    m_registrar->setFailure(UnsupportedPushRegistrar::unsupportedDescription());
    clickRow(QStringLiteral("retryRegistrationButton"));
    ASSERT_TRUE(test::runUntil([&] { return shown(QStringLiteral("pushUnavailable")); }));
    EXPECT_EQ(text(QStringLiteral("pushUnavailable")),
              UnsupportedPushRegistrar::unsupportedDescription());

    // A failure reported by the registration.
    appModel.setPushRegistrationStatus(
        QStringLiteral("Push registration failed: Push endpoint URL is invalid."));
    test::settleEvents(20);
    EXPECT_TRUE(shown(QStringLiteral("pushFailed")));
    EXPECT_EQ(text(QStringLiteral("pushFailureText")),
              QStringLiteral("Push registration failed: Push endpoint URL is invalid."));
    EXPECT_FALSE(shown(QStringLiteral("pushRegistering")));
    saveSettingsScreenshot(QStringLiteral("settings-push-failed"));

    // Registered wins over everything, also over the failure text.
    appModel.changePushConfiguration([&](PMPushConfiguration &c) {
        c.endpointURL = QStringLiteral("https://relay.invalid/push/7");
        c.p256dh = QStringLiteral("BAAA");
        c.auth = QStringLiteral("AAAA");
        // The registration time comes from the test's clock. Turning push off below has to clear
        // it in the model and in the file alike.
        c.lastRegisteredAt = clock->wallNow();
    });
    test::settleEvents(20);
    EXPECT_TRUE(shown(QStringLiteral("pushRegistered")));
    EXPECT_FALSE(shown(QStringLiteral("pushFailed")));
    EXPECT_FALSE(shown(QStringLiteral("retryRegistrationButton")));

    // Off again: the last registration is forgotten and the background-sync switch is back.
    clickRow(QStringLiteral("pushEnabledToggle"));
    EXPECT_FALSE(appModel.pushConfiguration().enabled);
    EXPECT_FALSE(appModel.pushConfiguration().lastRegisteredAt);
    EXPECT_FALSE(storedConfiguration()->lastRegisteredAt);
    EXPECT_TRUE(shown(QStringLiteral("pushDisabled")));
    EXPECT_FALSE(shown(QStringLiteral("retryRegistrationButton")));
    EXPECT_EQ(m_registrar->requestCount(), 3) << "turning push off retries nothing";

    // Background sync and its interval, one minute per click, kept within 5 to 240.
    clickRow(QStringLiteral("backgroundSyncToggle"));
    EXPECT_TRUE(storedConfiguration()->backgroundSyncEnabled);
    ASSERT_TRUE(shown(QStringLiteral("syncIntervalRow")));
    EXPECT_EQ(row(QStringLiteral("syncIntervalRow"))->property("title").toString(),
              QStringLiteral("Sync interval: 15 min"));
    clickRow(QStringLiteral("syncIntervalUp"));
    // From the 15 minutes shown at first, one click up stores 16, and the row's title follows.
    EXPECT_EQ(storedConfiguration()->backgroundSyncIntervalMinutes, 16);
    EXPECT_EQ(row(QStringLiteral("syncIntervalRow"))->property("title").toString(),
              QStringLiteral("Sync interval: 16 min"));
    saveSettingsScreenshot(QStringLiteral("settings-background-sync"));
    // Set through the form, since reaching a bound by clicks would take hundreds of them. 1000 is
    // stored as 240, and the button for more is then disabled.
    m_form->setBackgroundSyncIntervalMinutes(1000);
    EXPECT_EQ(storedConfiguration()->backgroundSyncIntervalMinutes, 240);
    EXPECT_FALSE(row(QStringLiteral("syncIntervalUp"))->isEnabled());
    // One step above the lower bound, so a single click down has to land on 5 and disable its
    // button.
    m_form->setBackgroundSyncIntervalMinutes(6);
    clickRow(QStringLiteral("syncIntervalDown"));
    EXPECT_EQ(storedConfiguration()->backgroundSyncIntervalMinutes, 5);
    EXPECT_FALSE(row(QStringLiteral("syncIntervalDown"))->isEnabled());
    EXPECT_EQ(m_registrar->requestCount(), 3);
}

// The device ID row depends on the relay having named the installation. The test holds it back at
// first, then lets a registration succeed while the window is open.
TEST_F(SettingsWindowTest, AboutShowsTheVersionAndTheDeviceIdOnceTheRelayGivesOne)
{
    // Answered before launch(), so the first read already finds the permission given and no
    // refresh() is needed.
    answerPermission(NotificationAuthorizationStatus::Authorized);
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(test::runUntil([&] { return shown(QStringLiteral("permissionEnabled")); }));
    EXPECT_EQ(text(QStringLiteral("versionText")), ui::appVersionText());
    EXPECT_FALSE(shown(QStringLiteral("deviceIDRow")));
    EXPECT_FALSE(text(QStringLiteral("disclaimer")).contains(QStringLiteral("macOS")));
    // Without phone settings the Messaging section has no footer.
    EXPECT_EQ(m_form->phoneSettingsFooter(), QString());

    defaults->setValue(QLatin1String(PreferenceKeys::pushServerUserID), QStringLiteral(""));
    test::settleEvents(20);
    EXPECT_FALSE(shown(QStringLiteral("deviceIDRow")));

    // The relay names this installation while the window stays open: the row appears at once.
    m_registrar->setDeviceToken(QByteArray::fromHex("a1b2c3d4"));
    // Queued before the registration is retried, because the relay answers 404 when nothing is
    // waiting. The userID of this reply is the text the row must show.
    m_relay.enqueue(test::HttpResponse{
        200, R"({"userID":"7f3c9a2e-41d8-4c55-9b1e-0a6f2d94c310","endpointURL":"x"})", {}, {}});
    m_form->retryRegistration();
    // The wait spans the registrar's token, the request to the relay and its answer, so it gets a
    // longer limit, 10000, than the other waits here.
    ASSERT_TRUE(test::runUntil([&] { return shown(QStringLiteral("deviceIDRow")); }, 10000));
    EXPECT_EQ(text(QStringLiteral("deviceID")),
              QStringLiteral("7f3c9a2e-41d8-4c55-9b1e-0a6f2d94c310"));
    saveSettingsScreenshot(QStringLiteral("settings"), 1100);
}

TEST_F(SettingsWindowTest, WithoutANotificationServiceTheChoiceStaysAndTheRowSaysWhy)
{
    // The desktop's own notification center on a session bus where no server runs.
    QTemporaryDir tables;
    // Set before launch(), as the environment hook picks the center then. The socket path does not
    // exist, so the connection fails and the real center has no service to talk to.
    m_desktopCenter = std::make_shared<FreedesktopNotificationCenter>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/palomet-test-bus"),
                                      QStringLiteral("palomet-settings-no-bus")),
        tables.path());
    // Notifications start off, so the click below is one that turns them on and asks the center.
    defaults->setValue(QLatin1String(PreferenceKeys::notificationsEnabled), false);
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(test::runUntil([&] { return shown(QStringLiteral("permissionUnavailable")); }));
    EXPECT_EQ(text(QStringLiteral("permissionUnavailableText")),
              QStringLiteral("No notification service is running"));
    EXPECT_FALSE(shown(QStringLiteral("permissionDenied")));
    EXPECT_FALSE(shown(QStringLiteral("permissionEnableButton")));

    // Turning notifications on asks again, and the answer is the same: the switch stays on.
    clickRow(QStringLiteral("notificationsEnabledToggle"));
    test::settleEvents(50);
    // Unlike a denial, a missing service does not flip the switch back: nobody refused, so the
    // user's choice is kept and stored.
    EXPECT_TRUE(m_form->notificationsEnabled());
    EXPECT_EQ(stored(PreferenceKeys::notificationsEnabled).toString(), QStringLiteral("true"));
    EXPECT_TRUE(row(QStringLiteral("notificationsEnabledToggle"))->property("checked").toBool());
    EXPECT_TRUE(shown(QStringLiteral("permissionUnavailable")));

    // The text sits in its row, beside the title, inside the window.
    QQuickItem *status = row(QStringLiteral("permissionUnavailable"));
    QQuickItem *permission = row(QStringLiteral("permissionRow"));
    const QRectF statusBox = status->mapRectToScene(status->boundingRect());
    const QRectF rowBox = permission->mapRectToScene(permission->boundingRect());
    // The row's box is widened by 1 px on each side before the comparison, to allow for rounded
    // positions.
    EXPECT_TRUE(rowBox.adjusted(-1, -1, 1, 1).contains(statusBox));
    EXPECT_LE(statusBox.right(), m_settings->width());
    // Qt keeps a connection under its name for the whole process, so it is given up here by that
    // name.
    QDBusConnection::disconnectFromBus(QStringLiteral("palomet-settings-no-bus"));
}

// The row follows the registrar's list of services while the window is open: one service gives a
// plain name, two give a picker, none takes the row away and disables the switch.
TEST_F(SettingsWindowTest, TheDistributorInUseIsNamedAndOneOfSeveralIsPicked)
{
    // A desktop whose push service hands out endpoints (UnifiedPush) with one distributor.
    m_registrar->setEndpoint(QStringLiteral("https://push.example/up/1"));
    m_registrar->setServices({QStringLiteral("org.unifiedpush.Distributor.kde")});
    answerPermission(NotificationAuthorizationStatus::Authorized);
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    EXPECT_TRUE(m_form->pushAvailable());
    EXPECT_TRUE(row(QStringLiteral("pushEnabledToggle"))->isEnabled());
    ASSERT_TRUE(shown(QStringLiteral("pushDistributorRow")));
    // Only the last part of the service name is shown: "org.unifiedpush.Distributor.kde" reads
    // "kde".
    EXPECT_EQ(text(QStringLiteral("pushDistributorName")), QStringLiteral("kde"));
    EXPECT_FALSE(shown(QStringLiteral("pushDistributorPicker")));
    EXPECT_FALSE(shown(QStringLiteral("pushUnavailable")));

    // A second one: a list to pick from, in the row, inside the window.
    m_registrar->setServices({QStringLiteral("org.unifiedpush.Distributor.kde"),
                              QStringLiteral("org.unifiedpush.Distributor.ntfy")});
    // The list changed under an open window; the row has to follow the registrar without being
    // reopened.
    test::settleEvents(20);
    ASSERT_TRUE(shown(QStringLiteral("pushDistributorPicker")));
    EXPECT_FALSE(shown(QStringLiteral("pushDistributorName")));
    QQuickItem *picker = row(QStringLiteral("pushDistributorPicker"));
    QQuickItem *distributorRow = row(QStringLiteral("pushDistributorRow"));
    EXPECT_EQ(picker->property("count").toInt(), 2);
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("kde"));
    const QRectF pickerBox = picker->mapRectToScene(picker->boundingRect());
    const QRectF rowBox = distributorRow->mapRectToScene(distributorRow->boundingRect());
    EXPECT_TRUE(rowBox.adjusted(-1, -1, 1, 1).contains(pickerBox));
    EXPECT_LE(pickerBox.right(), m_settings->width());
    saveSettingsScreenshot(QStringLiteral("settings-push-distributors"), 1100);

    // Picked with the keyboard as a person would: the choice goes to the push service.
    picker->forceActiveFocus();
    // Down on the focused picker moves from the first entry, kde, to the second, ntfy. The
    // registrar is asked for its current service afterwards, so a change of the displayed text
    // alone would not pass.
    QTest::keyClick(m_settings, Qt::Key_Down);
    test::settleEvents(20);
    EXPECT_EQ(m_registrar->currentService(), QStringLiteral("org.unifiedpush.Distributor.ntfy"));
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("ntfy"));

    // The distributors go: the switch is off and disabled, and the line says what is missing.
    m_registrar->setServices({});
    m_registrar->setSupported(false, QStringLiteral("Push needs a UnifiedPush distributor on "
                                                    "this desktop."));
    test::settleEvents(20);
    // With no distributor left the section falls back to what a desktop without push shows: a
    // disabled switch, the reason under it, and background sync to choose instead.
    EXPECT_FALSE(row(QStringLiteral("pushEnabledToggle"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("pushDistributorRow")));
    ASSERT_TRUE(shown(QStringLiteral("pushUnavailable")));
    EXPECT_EQ(text(QStringLiteral("pushUnavailable")),
              QStringLiteral("Push needs a UnifiedPush distributor on this desktop."));
    EXPECT_FALSE(shown(QStringLiteral("pushRegistering")));
    EXPECT_TRUE(shown(QStringLiteral("backgroundSyncToggle")));
}

// The distributor in use that went is still named while it is waited for; after a few minutes the
// line under the status says so and the row offers the one that is there.
TEST_F(SettingsWindowTest, ADistributorLongGoneIsStillNamedAndTheOtherIsOffered)
{
    // Two stages of the same loss are told apart by the flag given to setAway(): false while the
    // service has only just gone, true once it has been away for long. The screen may change only
    // at the second.
    const QString kde = QStringLiteral("org.unifiedpush.Distributor.kde");
    const QString ntfy = QStringLiteral("org.unifiedpush.Distributor.ntfy");
    m_registrar->setEndpoint(QStringLiteral("https://push.example/up/1"));
    m_registrar->setServices({kde});
    answerPermission(NotificationAuthorizationStatus::Authorized);
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    // Push has to be on here, because the test is about a distributor that is in use.
    m_form->setPushEnabled(true);
    test::settleEvents(20);
    ASSERT_TRUE(m_form->pushEnabled());

    // It goes, another is there: nothing changes on screen yet.
    m_registrar->setServices({ntfy});
    m_registrar->setAway(kde, false);
    test::settleEvents(20);
    ASSERT_TRUE(shown(QStringLiteral("pushDistributorRow")));
    // The registrar now lists ntfy alone, yet the row still names kde, since that is the one push
    // was set up with.
    EXPECT_EQ(text(QStringLiteral("pushDistributorName")), QStringLiteral("kde"));
    EXPECT_FALSE(shown(QStringLiteral("pushDistributorPicker")));
    EXPECT_FALSE(shown(QStringLiteral("pushUnavailable")));

    // A few minutes later: the picker, naming the one in use until another is picked, and why.
    const QString notice = QStringLiteral("The push distributor kde has been gone for a few "
                                          "minutes; start it again, or pick another one above.");
    m_registrar->setAway(kde, true);
    Q_EMIT m_registrar->serviceNotice(notice);
    test::settleEvents(20);
    ASSERT_TRUE(shown(QStringLiteral("pushDistributorPicker")));
    EXPECT_FALSE(shown(QStringLiteral("pushDistributorName")));
    QQuickItem *picker = row(QStringLiteral("pushDistributorPicker"));
    // The list holds only what can be picked, so its one entry is ntfy, while the text displayed
    // on the closed picker stays kde. The two therefore have to come from different sources.
    EXPECT_EQ(picker->property("count").toInt(), 1);
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("kde"));
    ASSERT_TRUE(shown(QStringLiteral("pushUnavailable")));
    EXPECT_EQ(text(QStringLiteral("pushUnavailable")), notice);
    const QRectF pickerBox = picker->mapRectToScene(picker->boundingRect());
    EXPECT_LE(pickerBox.right(), m_settings->width());
    saveSettingsScreenshot(QStringLiteral("settings-push-distributor-gone"), 1100);

    // Picked with the keyboard: the choice goes to the push service, and the row names it.
    picker->forceActiveFocus();
    // The single entry is not the selected one yet, so Down moves on to it. Had the picker marked
    // it as chosen already, the key would change nothing and the registrar would keep its old
    // service.
    QTest::keyClick(m_settings, Qt::Key_Down);
    test::settleEvents(20);
    EXPECT_EQ(m_registrar->currentService(), ntfy);
    Q_EMIT m_registrar->serviceNotice(QString());
    test::settleEvents(20);
    // With the chosen service present and in use there is nothing left to pick, so the plain name
    // replaces the picker again.
    EXPECT_FALSE(shown(QStringLiteral("pushDistributorPicker")));
    EXPECT_EQ(text(QStringLiteral("pushDistributorName")), QStringLiteral("ntfy"));
    EXPECT_FALSE(shown(QStringLiteral("pushUnavailable")));
}

// A stored wish for push meets a desktop that cannot offer it. The switch must show off and stay
// disabled, the reason must stand right beneath it, and background sync must remain usable.
TEST_F(SettingsWindowTest, WherePushCannotReachThisInstallationItsSwitchIsOffAndSaysWhy)
{
    // This desktop has no push service (nor a notification server); the user had switched push
    // on in an earlier version.
    m_registrar->setSupported(false);
    answerPermission(NotificationAuthorizationStatus::Unavailable);
    PMPushConfiguration before;
    before.enabled = true;
    // Saved before launch(), so the application starts with push switched on in its preferences.
    // Without this an unchecked switch would prove nothing.
    before.save(*defaults);
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    // Requests made during startup are not this test's concern; it compares with this number after
    // the click on the disabled switch.
    const int requests = m_registrar->requestCount();

    QQuickItem *toggle = row(QStringLiteral("pushEnabledToggle"));
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(m_form->pushAvailable());
    EXPECT_TRUE(shown(QStringLiteral("pushUnavailable")));
    EXPECT_EQ(text(QStringLiteral("pushUnavailable")),
              UnsupportedPushRegistrar::unsupportedDescription());
    // Nothing spins, nothing offers a retry, and background sync is there to choose.
    EXPECT_FALSE(shown(QStringLiteral("pushRegistering")));
    EXPECT_FALSE(shown(QStringLiteral("pushStatusRow")));
    EXPECT_FALSE(shown(QStringLiteral("retryRegistrationButton")));
    EXPECT_TRUE(shown(QStringLiteral("backgroundSyncToggle")));

    // The line sits right under the switch, inside the section, above background sync.
    QQuickItem *reason = row(QStringLiteral("pushUnavailable"));
    QQuickItem *sync = row(QStringLiteral("backgroundSyncToggle"));
    const QRectF toggleBox = toggle->mapRectToScene(toggle->boundingRect());
    const QRectF reasonBox = reason->mapRectToScene(reason->boundingRect());
    const QRectF syncBox = sync->mapRectToScene(sync->boundingRect());
    // Scene coordinates put the three boxes into one system. With the switch ending at 400, the
    // reason may start between 399 and 412; it must end before background sync begins and share
    // the switch's left edge to within 1 px.
    EXPECT_GE(reasonBox.top(), toggleBox.bottom() - 1);
    EXPECT_LE(reasonBox.top() - toggleBox.bottom(), 12);
    EXPECT_LE(reasonBox.bottom(), syncBox.top() + 1);
    EXPECT_NEAR(reasonBox.left(), toggleBox.left(), 1);

    // A click on the switch changes nothing and asks nothing.
    clickRow(QStringLiteral("pushEnabledToggle"));
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(m_registrar->requestCount(), requests);
    clickRow(QStringLiteral("backgroundSyncToggle"));
    // The disabled push switch must not lock its neighbour: background sync still reaches the
    // model and brings up its interval row.
    EXPECT_TRUE(app().model()->pushConfiguration().backgroundSyncEnabled);
    EXPECT_TRUE(shown(QStringLiteral("syncIntervalRow")));
    saveSettingsScreenshot(QStringLiteral("settings-push-unavailable"), 1100);

    // The same in a dark palette, for people to look at.
    const QPalette light = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    // The palette belongs to the whole application and would colour later tests in the same
    // process, so the former one is put back after the screenshot.
    QGuiApplication::setPalette(dark);
    test::settleEvents(50);
    saveSettingsScreenshot(QStringLiteral("settings-push-unavailable-dark"), 1100);
    QGuiApplication::setPalette(light);
    test::settleEvents(20);
}

TEST_F(SettingsWindowTest, LogoutUnpairsAndLeavesTheWindowOpen)
{
    // Credentials and a client for the factory must be in place before launch(); with them the
    // application starts paired, which the check for Ready confirms before the logout is tried.
    writeCredentials();
    auto client = factory->willMake();
    PalometApp &palomet = launch();
    waitForStartup();
    ASSERT_EQ(palomet.model()->screen(), PMAppModel::Screen::Ready);
    ASSERT_TRUE(openSettings());
    clickRow(QStringLiteral("logoutButton"));
    ASSERT_TRUE(test::runUntil(
        [&] { return palomet.model()->screen() == PMAppModel::Screen::NeedsPairing; }));
    EXPECT_FALSE(credentialsExist());
    // Logging out changes the main window's screen only; the settings window the click came from
    // stays open.
    EXPECT_TRUE(m_settings->isVisible());
}

// Follows one piece of feedback from the button in the settings to the thanks, with a loopback
// server in the webhook's place. The window is awaited, since it comes up some time after the
// click.
TEST_F(SettingsWindowTest, FeedbackOpensFromSettingsAndThanksAfterTheWebhookAnswers)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    clickRow(QStringLiteral("submitFeedbackButton"));
    QQuickWindow *feedback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        feedback = m_settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow"));
        return feedback && feedback->isVisible();
    }));
    EXPECT_GE(feedback->minimumWidth(), 500);
    EXPECT_GE(feedback->minimumHeight(), 560);
    auto *form = feedback->findChild<ui::FeedbackForm *>(QStringLiteral("feedbackForm"));
    ASSERT_NE(form, nullptr);
    // Searches the feedback window's own item tree; row() looks only in the settings window.
    auto find = [&](const QString &name) { return test::findItem(feedback->contentItem(), name); };
    // The type picker starts on "General Feedback"; the button waits for a non-blank text.
    EXPECT_EQ(form->feedbackType(), QStringLiteral("General Feedback"));
    EXPECT_TRUE(
        find(QStringLiteral("feedbackType General Feedback"))->property("checked").toBool());
    EXPECT_FALSE(find(QStringLiteral("feedbackSubmitButton"))->isEnabled());

    test::LoopbackHttpServer webhook;
    // The answer is queued before the form can be sent, and the form is pointed at this server
    // first, so the post stays on the machine.
    webhook.enqueue(test::HttpResponse{204, {}, {}, {}});
    form->setWebhook(webhook.baseUrl().toString() + QStringLiteral("/hooks/catch/1/x/"),
                     QStringLiteral("key-of-a-test"));
    // Does for the feedback window what clickRow() does for the settings. A failed ASSERT leaves
    // only the lambda.
    auto clickIn = [&](const QString &name) {
        QQuickItem *target = find(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(feedback, Qt::LeftButton, {}, centre.toPoint());
        test::settleEvents(20);
    };
    clickIn(QStringLiteral("feedbackType Feature Request"));
    EXPECT_EQ(form->feedbackType(), QStringLiteral("Feature Request"));
    // The name is given to the field and to the form separately. The editor's text below is set on
    // the item alone, and the check after it shows that it reaches the form by itself and enables
    // the button.
    find(QStringLiteral("feedbackNameField"))->setProperty("text", QStringLiteral("Ada"));
    form->setName(QStringLiteral("Ada"));
    find(QStringLiteral("feedbackEditor"))
        ->setProperty("text", QStringLiteral("Please add a dark app icon."));
    test::settleEvents(20);
    EXPECT_EQ(form->feedback(), QStringLiteral("Please add a dark app icon."));
    EXPECT_TRUE(find(QStringLiteral("feedbackSubmitButton"))->isEnabled());
    test::settleEvents(40);
    feedback->grabWindow().save(QStringLiteral(PALOMET_SCREENSHOT_DIR "/feedback.png"));

    clickIn(QStringLiteral("feedbackSubmitButton"));
    ASSERT_TRUE(test::runUntil([&] { return form->showSuccess(); }));
    // Success is reported only after the webhook's answer, and a single click must have led to a
    // single post.
    ASSERT_EQ(webhook.requestCount(), 1);
    test::settleEvents(40);
    QQuickItem *done = find(QStringLiteral("feedbackDoneButton"));
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return done->isVisible(); }));
    EXPECT_EQ(find(QStringLiteral("feedbackThankYouText"))->property("text").toString(),
              form->thankYouText());
    feedback->grabWindow().save(QStringLiteral(PALOMET_SCREENSHOT_DIR "/feedback-thanks.png"));
    clickIn(QStringLiteral("feedbackDoneButton"));
    // The window must be gone from the settings window's children, not just hidden, once Done is
    // clicked.
    ASSERT_TRUE(test::runUntil(
        [&] { return !m_settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow")); }));
    EXPECT_FALSE(row(QStringLiteral("submitFeedbackButton")) == nullptr);
}

// Checks the geometry of the row that warns about a missing webhook: its icon and text must lie
// inside it, and the note below must not overlap it, whatever the window's width.
TEST_F(SettingsWindowTest, FeedbackRowsHoldTheirIconsAtEveryWidth)
{
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    clickRow(QStringLiteral("submitFeedbackButton"));
    QQuickWindow *feedback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        feedback = m_settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow"));
        return feedback && feedback->isVisible();
    }));
    auto *form = feedback->findChild<ui::FeedbackForm *>(QStringLiteral("feedbackForm"));
    ASSERT_NE(form, nullptr);
    form->setWebhook(QString(), QString()); // a build without a webhook: the warning row shows
    auto find = [&](const char *name) {
        return test::findItem(feedback->contentItem(), QString::fromLatin1(name));
    };
    // The narrowest allowed width wraps texts most and so makes rows tallest; the others give them
    // more room. The height stays at its minimum, where space is tightest.
    for (const int width : {feedback->minimumWidth(), 640, 900}) {
        SCOPED_TRACE(width);
        feedback->resize(width, feedback->minimumHeight());
        test::settleEvents(40);
        QQuickItem *warning = find("feedbackNotConfigured");
        QQuickItem *icon = find("feedbackNotConfiguredIcon");
        QQuickItem *note = find("feedbackContactNote");
        ASSERT_TRUE(warning && icon && note);
        ASSERT_TRUE(warning->isVisible());
        QQuickItem *root = feedback->contentItem();
        // Boxes are compared in the coordinates of the window's content, since the items have
        // different parents. The half pixel added further down allows for fractional positions.
        const QRectF warningBox = warning->mapRectToItem(root, warning->boundingRect());
        const QRectF iconBox = icon->mapRectToItem(root, icon->boundingRect());
        const QRectF noteBox = note->mapRectToItem(root, note->boundingRect());
        EXPECT_TRUE(warningBox.adjusted(-0.5, -0.5, 0.5, 0.5).contains(iconBox))
            << "icon " << iconBox.top() << "-" << iconBox.bottom() << ", row " << warningBox.top()
            << "-" << warningBox.bottom();
        QQuickItem *text = find("feedbackNotConfiguredText");
        const QRectF textBox = text->mapRectToItem(root, text->boundingRect());
        EXPECT_TRUE(warningBox.adjusted(-0.5, -0.5, 0.5, 0.5).contains(textBox))
            << "text " << textBox.top() << "-" << textBox.bottom() << ", row " << warningBox.top()
            << "-" << warningBox.bottom();
        EXPECT_FALSE(iconBox.intersects(noteBox));
        EXPECT_LE(warningBox.bottom(), noteBox.top());
        EXPECT_LE(warningBox.right(), feedback->width());
    }
    feedback->grabWindow().save(
        QStringLiteral(PALOMET_SCREENSHOT_DIR "/feedback-not-configured.png"));
}

// Fitted to a small screen (980 x 640, 1280 x 800 under a 30 px panel, Wayland at 1280 x 800),
// the settings scroll with the wheel to their last row: "Submit Feedback", the logout and the
// credits come wholly into the window, and the feedback form scrolls to its Send button.
TEST_F(SettingsWindowTest, OnASmallScreenTheWheelReachesTheLastRow)
{
    // Repeats the same scroll for three screen sizes in one settings window, then for the feedback
    // form. Rows count as reached when their whole box is in the window, not just when the view
    // reports its end.
    launch();
    waitForStartup();
    ASSERT_TRUE(openSettings());
    // Turns the wheel over the window, a notch at a time, until the view stops moving.
    const auto scrollToEnd = [](QQuickWindow *in, QQuickItem *view) {
        // The view wraps a Flickable, and that inner item is what moves; atYEnd, contentY and
        // moving are read from it.
        auto *flickable = view->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(flickable, nullptr);
        const QPointF at(in->width() / 2.0, in->height() / 2.0);
        // At most 200 notches, so a view that does not react to the wheel ends in a failed check
        // below rather than in an endless loop.
        for (int notch = 0; notch < 200 && !flickable->property("atYEnd").toBool(); ++notch) {
            // An angle of -120 is one notch of an ordinary wheel, turned towards the end of the
            // content. There is no pixel delta, as with a plain mouse.
            QWheelEvent wheel(at, in->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // Flickable reads the pace of the wheel from the events' times.
            wheel.setTimestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
            QGuiApplication::sendEvent(in, &wheel);
            test::settleEvents(10);
        }
        // The view can still be gliding after the last notch, and positions read then would be
        // stale, so the wait asks for both the end and a standstill. The message prints how far it
        // got.
        ASSERT_TRUE(test::runUntil([&] {
            return flickable->property("atYEnd").toBool() &&
                   !flickable->property("moving").toBool();
        })) << "at "
            << flickable->property("contentY").toReal() << " of "
            << flickable->property("contentHeight").toReal() << ", "
            << flickable->property("originY").toReal() << " seen " << flickable->height();
    };
    // The item lies wholly inside the window.
    const auto inWindow = [](QQuickWindow *in, QQuickItem *target) {
        // A missing or hidden item counts as not in the window, so a row that was never created
        // fails the check instead of crashing it.
        if (!target || !target->isVisible())
            return false;
        const QRectF box = target->mapRectToScene(target->boundingRect());
        return box.top() >= -0.5 && box.bottom() <= in->height() + 0.5 && box.left() >= -0.5 &&
               box.right() <= in->width() + 0.5;
    };
    // Space available to the window and the platform it is fitted for. The panel's 30 px are
    // already taken off the second: 800 - 30 = 770.
    const struct
    {
        const char *name;
        QSize available;
        const char *platform;
    } screens[] = {
        {"980 x 640", {980, 640}, "xcb"},
        {"1280 x 800 under a panel", {1280, 770}, "xcb"},
        {"Wayland", {1280, 800}, "wayland"},
    };
    for (const auto &screen : screens) {
        SCOPED_TRACE(screen.name);
        const QSize room = roomOnPlatform(QString::fromLatin1(screen.platform));
        const WindowFit fit = fitWindow(QSize(680, 760), QSize(620, 560), screen.available, room);
        m_settings->resize(fit.size);
        test::settleEvents(40);
        QQuickItem *view = m_settings->property("view").value<QQuickItem *>();
        ASSERT_NE(view, nullptr);
        // The round before left the view at its end, so it goes back to the top first.
        view->property("contentItem").value<QQuickItem *>()->setProperty("contentY", 0);
        test::settleEvents(20);
        // The logout button has to start out of view; otherwise finding it in the window after the
        // scroll would say nothing about the wheel.
        ASSERT_FALSE(inWindow(m_settings, row(QStringLiteral("logoutButton"))));
        scrollToEnd(m_settings, view);
        for (const char *name : {"submitFeedbackButton", "logoutButton", "creditsLink"})
            EXPECT_TRUE(inWindow(m_settings, row(QString::fromLatin1(name)))) << name;
    }
    // Passes the window's present height, so the screenshot keeps the fitted height and the view
    // stays where the last round left it. The click that follows needs that: the feedback button
    // is in the window only at the end of the list.
    saveSettingsScreenshot(QStringLiteral("settings-scrolled-to-end"), m_settings->height());

    clickRow(QStringLiteral("submitFeedbackButton"));
    QQuickWindow *feedback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        feedback = m_settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow"));
        return feedback && feedback->isVisible();
    }));
    const WindowFit fit = fitWindow(QSize(540, 680), QSize(500, 560), QSize(980, 640));
    feedback->resize(fit.size);
    test::settleEvents(40);
    auto find = [&](const char *name) {
        return test::findItem(feedback->contentItem(), QString::fromLatin1(name));
    };
    QQuickItem *submit = find("feedbackSubmitButton");
    ASSERT_NE(submit, nullptr);
    QQuickItem *formView = submit->parentItem();
    // Climbs from the Send button to the scroll view around it, which spares the test a name for
    // the view.
    while (formView && !formView->inherits("QQuickScrollView"))
        formView = formView->parentItem();
    ASSERT_NE(formView, nullptr);
    scrollToEnd(feedback, formView);
    EXPECT_TRUE(inWindow(feedback, submit));
    EXPECT_TRUE(inWindow(feedback, find("feedbackCancelButton")));
}

// Palomet quits while a feedback post waits for the webhook's answer. The feedback window does
// not call the quit off (it would have left Palomet half ended: its bus name given up, its model
// ended, and every later quit, a termination signal's too, doing nothing). The quit waits for the
// post, a few seconds at most, and then ends everything.
class FeedbackAtQuitTest : public SettingsWindowTest
{
protected:
    // A paired Palomet with the feedback form's post held open by the webhook.
    void submitFeedbackHeldOpen()
    {
        // Everything up to the launch must be in place before it: stored credentials and a client
        // make this a paired start.
        writeCredentials();
        factory->willMake();
        launch();
        waitForStartup();
        ASSERT_TRUE(openSettings());
        clickRow(QStringLiteral("submitFeedbackButton"));
        ASSERT_TRUE(test::runUntil([&] {
            m_feedback = m_settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow"));
            return m_feedback && m_feedback->isVisible();
        }));
        m_feedbackForm = m_feedback->findChild<ui::FeedbackForm *>(QStringLiteral("feedbackForm"));
        ASSERT_NE(m_feedbackForm, nullptr);
        // A handler that does nothing leaves the request unanswered, so it stays among the
        // server's pending exchanges until a test responds to it.
        m_webhook.setHandler([](test::HttpExchange *) {});
        m_feedbackForm->setWebhook(m_webhook.baseUrl().toString() +
                                       QStringLiteral("/hooks/catch/1/x/"),
                                   QStringLiteral("key-of-a-test"));
        m_feedbackForm->setFeedback(QStringLiteral("The quit came right after Submit."));
        m_feedbackForm->submit();
        // Returns only when the post has reached the server and the form still counts as
        // submitting. A quit started earlier could find nothing to wait for.
        ASSERT_TRUE(m_webhook.waitForRequests(1));
        ASSERT_TRUE(m_feedbackForm->isSubmitting());
    }

    // File > Quit from the event loop while `waiting` runs every few milliseconds once the quit
    // waits for the post; the loop's exit code (2 when it did not end). Meanwhile the termination
    // signal's quit comes too.
    int quitFromTheMenu(const std::function<void()> &waiting)
    {
        // Triggers the quit action itself, as choosing the menu entry does, so what the menu is
        // wired to is part of the test.
        QObject *quitAction = window()->findChild<QObject *>(QStringLiteral("quitAction"));
        EXPECT_NE(quitAction, nullptr);
        bool signalled = false;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            // Ticks before the quit has begun, or while nothing holds it, do nothing, so `waiting`
            // runs only in the state the tests are about.
            if (!app().isQuitting() || !QuitGate::instance().isHeld())
                return;
            // std::exchange returns the old value and sets the flag, so the second quit is sent on
            // the first such tick and not again. It must neither cut the wait short nor upset the
            // first quit.
            if (!std::exchange(signalled, true))
                app().quit();
            waiting();
        });
        ticker.start(5);
        // Queued with no delay, so the action fires once exec() is running; a quit before that
        // would have no loop to end.
        QTimer::singleShot(0, window(),
                           [quitAction]() { QMetaObject::invokeMethod(quitAction, "trigger"); });
        // A quit that gets stuck would leave exec() running for good. After the limit the loop is
        // ended with 2, which fails the comparison with 0 in the tests.
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        return QCoreApplication::exec();
    }

    test::LoopbackHttpServer m_webhook;
    // QPointer turns null when its object is destroyed, which happens during these tests. They
    // rely on that both for asking whether the window is still there and for noticing that the
    // form has gone.
    QPointer<QQuickWindow> m_feedback;
    QPointer<ui::FeedbackForm> m_feedbackForm;
};

TEST_F(FeedbackAtQuitTest, TheQuitWaitsForTheWebhooksAnswerAndEnds)
{
    submitFeedbackHeldOpen();
    // Virtual time stands still: only the answer can end the wait.
    EXPECT_EQ(quitFromTheMenu([&] {
                  // Runs on ticks while the quit is held, so the answer is sent only after the
                  // quit has started to wait. A 204 completes the post and lets the quit go on.
                  for (test::HttpExchange *exchange : m_webhook.pendingExchanges())
                      exchange->respond(204);
              }),
              0);
    EXPECT_TRUE(app().isQuitting());
    // The quit waits for the post already under way; it does not send another.
    EXPECT_EQ(m_webhook.requestCount(), 1);
    EXPECT_FALSE(m_feedback && m_feedback->isVisible());
    EXPECT_FALSE(window()->isVisible());
    endApp();
}

// The opposite case: the server stays silent and only the virtual clock moves, so the limit alone
// can end the wait.
TEST_F(FeedbackAtQuitTest, AWebhookThatNeverAnswersDelaysTheQuitByItsBoundOnly)
{
    submitFeedbackHeldOpen();
    const Clock::TimePoint start = clock->now();
    // Each tick, 5 ms apart in real time, moves the virtual clock on by 100 ms, so a wait of
    // seconds passes quickly.
    EXPECT_EQ(quitFromTheMenu([&] { clock->advance(std::chrono::milliseconds(100)); }), 0);
    EXPECT_TRUE(app().isQuitting());
    // The lower bound shows that the quit did wait for the whole limit. The upper one leaves a
    // second for the 100 ms steps, which rarely hit the limit exactly and may run on a little
    // before the loop ends.
    EXPECT_GE(clock->now() - start, PalometApp::quitWaitLimit);
    EXPECT_LT(clock->now() - start, PalometApp::quitWaitLimit + std::chrono::seconds(1));
    EXPECT_EQ(m_webhook.requestCount(), 1);
    EXPECT_FALSE(m_feedback && m_feedback->isVisible());
}

// Closed by the user while the quit waits for the post, the form goes, and the post goes on
// holding the quit until the webhook answers.
TEST_F(FeedbackAtQuitTest, ClosingTheFormWhileTheQuitWaitsKeepsThePost)
{
    // Three stages, spread over the ticks: the first tick closes the form, the following ones wait
    // until the form object is destroyed, and only then is the webhook's request answered. The
    // answer thus meets a post whose form no longer exists.
    submitFeedbackHeldOpen();
    bool closed = false;
    EXPECT_EQ(quitFromTheMenu([&] {
                  if (!std::exchange(closed, true)) {
                      m_feedback->close();
                      return;
                  }
                  // While the form still exists the answer is held back; sent now, it could finish
                  // the post before the closing had any effect.
                  if (!m_feedbackForm.isNull())
                      return;
                  for (test::HttpExchange *exchange : m_webhook.pendingExchanges())
                      exchange->respond(204);
              }),
              0);
    // Shows that a tick found the quit held at all; without one the exit code of 0 would say
    // nothing about the form.
    EXPECT_TRUE(closed);
    EXPECT_EQ(m_webhook.requestCount(), 1);
    EXPECT_TRUE(m_webhook.pendingExchanges().isEmpty()) << "the quit waited for the answer";
    endApp();
}

// A window that refuses its close calls Qt's quit off after Palomet began to end; the next quit
// (File > Quit again, a termination signal) takes it up, and the application ends.
class CalledOffQuitTest : public test::WindowTest
{
};

// A window that vetoes being closed until it is told otherwise. An ignored close event is how a
// window tells Qt to keep it open, and that also stops the quit that asked for it.
class RefusingWindow : public QWindow
{
public:
    bool refuses = true;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (refuses)
            event->ignore();
        else
            QWindow::closeEvent(event);
    }
};

TEST_F(CalledOffQuitTest, TheNextQuitEndsTheApplication)
{
    launch();
    waitForStartup();
    // It has to be on screen before the quit, since a window that was never shown is not asked to
    // close.
    RefusingWindow refusing;
    refusing.resize(100, 100);
    refusing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&refusing, test::eventWaitLimitMs));
    // The first quit runs as soon as the loop starts and is refused by the window, so the loop
    // keeps going.
    QTimer::singleShot(0, &app(), [this]() { app().quit(); });
    // By now the first quit has been called off, yet the application still counts as quitting. The
    // window gives in before the second quit, which therefore has to carry on from that state
    // instead of being ignored as a repeat.
    QTimer::singleShot(100, &app(), [this, &refusing]() {
        EXPECT_TRUE(app().isQuitting());
        refusing.refuses = false;
        app().quit();
    });
    QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
    // 0 means that the second quit ended the loop; 2 would come from the time limit above.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    endApp();
}

} // namespace
} // namespace palomet
