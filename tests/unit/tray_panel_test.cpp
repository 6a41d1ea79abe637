// The panel's rows as the model sets them, found the way a user sees them: by their texts.
#include "ui/tray_panel.h"

#include "toolkit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

namespace pallimor::test {
namespace {

class FixedSpeech final : public SpeechAccess {
public:
    explicit FixedSpeech(SpeechPermission state) : state_(state) {}
    SpeechPermission permission() const override { return state_; }
    void authorize() override {}
    void setOnDecided(std::function<void()>) override {}

private:
    SpeechPermission state_;
};

// A panel on a model with `address`, in the popup form.
struct Panel {
    explicit Panel(std::string address, SpeechPermission speechState = SpeechPermission::authorised, bool installed = false)
        : speech(speechState) {
        test::toolkitMainThread();
        TrayModel::Platform platform;
        platform.lanAddress = [address] { return address; };
        platform.speech = &speech;
        platform.installed = installed;
        model.emplace(8045, "abcdefghjkmn", "/nonexistent", std::move(platform));
        panel.emplace(*model, TrayPanel::Hint::none, TrayPanel::Actions{}, 1.0);
    }
    QPushButton* button(const QString& text) {
        for (auto* b : panel->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Whether a label with this text would be drawn (it and the rows holding it are not hidden).
    bool showsLabel(const QString& text) {
        for (auto* l : panel->findChildren<QLabel*>())
            if (l->text() == text && l->isVisibleTo(&*panel)) return true;
        return false;
    }

    FixedSpeech speech;
    std::optional<TrayModel> model;
    std::optional<TrayPanel> panel;
};

TEST(TrayPanel, WithoutALanAddressThereIsNoCodeAndTheLinkButtonsRest) {
    Panel offline("localhost");
    EXPECT_TRUE(offline.showsLabel("Not on Wi-Fi"));
    EXPECT_TRUE(offline.showsLabel("Connect this Mac to Wi-Fi to pair a device."));
    EXPECT_FALSE(offline.showsLabel("Scan with your tablet or old phone"));
    EXPECT_FALSE(offline.button("Copy link")->isEnabled());
    EXPECT_FALSE(offline.button("Open in browser")->isEnabled());

    Panel online("192.168.1.20");
    EXPECT_TRUE(online.showsLabel("Running on 192.168.1.20:8045"));
    EXPECT_TRUE(online.showsLabel("Scan with your tablet or old phone"));
    EXPECT_FALSE(online.showsLabel("Connect this Mac to Wi-Fi to pair a device."));
    EXPECT_TRUE(online.button("Open in browser")->isEnabled());
    EXPECT_EQ(online.panel->width(), 300);
}

TEST(TrayPanel, CopyLinkPutsTheLinkOnTheClipboardAndSaysCopiedForABreath) {
    Panel panel("192.168.1.20");
    panel.button("Copy link")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "http://192.168.1.20:8045/#k=abcdefghjkmn");
    EXPECT_NE(panel.button("Copied"), nullptr);
    QEventLoop wait;
    QTimer::singleShot(1200, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_NE(panel.button("Copied"), nullptr);  // still, at 1.2 s
    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_NE(panel.button("Copy link"), nullptr);  // back, after 1.5 s
}

TEST(TrayPanel, SpeechRowAccountBlockAndLoginSwitchFollowTheModel) {
    struct Case {
        SpeechPermission state;
        const char* button;  // null: "Allowed" instead
    };
    for (const auto& c : {Case{SpeechPermission::notDetermined, "Allow"}, Case{SpeechPermission::denied, "Settings…"},
                          Case{SpeechPermission::restricted, "Settings…"}, Case{SpeechPermission::authorised, nullptr}}) {
        Panel panel("192.168.1.20", c.state);
        SCOPED_TRACE(int(c.state));
        auto* allow = panel.button(QStringLiteral("Allow"));
        auto* settings = panel.button(QStringLiteral("Settings…"));
        auto* fix = allow ? allow : settings;  // one button, its title by the state
        ASSERT_NE(fix, nullptr);
        EXPECT_EQ(fix->isVisibleTo(&*panel.panel), c.button != nullptr);
        if (c.button) EXPECT_EQ(fix->text(), QString::fromUtf8(c.button));
        EXPECT_EQ(panel.showsLabel("Allowed"), c.button == nullptr);
    }

    Panel panel("192.168.1.20");
    EXPECT_FALSE(panel.showsLabel("Quorvel account"));  // no account and no e-mail: no block
    EXPECT_FALSE(panel.showsLabel("Secure link"));
    panel.model->setAccountState({"a@b.example", "mac-1.quorvel.example", false, "Ordering the certificate"});
    EXPECT_TRUE(panel.showsLabel("Quorvel account"));
    EXPECT_TRUE(panel.showsLabel("a@b.example · Ordering the certificate"));
    EXPECT_NE(panel.button("Sign out"), nullptr);
    panel.model->setAccountState({"a@b.example", "mac-1.quorvel.example", true, "Secure link ready"});
    EXPECT_TRUE(panel.showsLabel("Secure link"));

    // Not installed: the login switch is greyed out and says why on hover.
    auto switches = panel.panel->findChildren<QAbstractButton*>();
    auto login = std::find_if(switches.begin(), switches.end(), [](auto* b) { return b->isCheckable(); });
    ASSERT_NE(login, switches.end());
    EXPECT_FALSE((*login)->isEnabled());
    EXPECT_EQ((*login)->parentWidget()->toolTip(), QStringLiteral("Available when running Quorvel Vazo.app"));
    Panel installed("192.168.1.20", SpeechPermission::authorised, true);
    switches = installed.panel->findChildren<QAbstractButton*>();
    login = std::find_if(switches.begin(), switches.end(), [](auto* b) { return b->isCheckable(); });
    EXPECT_TRUE((*login)->isEnabled());
    EXPECT_TRUE((*login)->parentWidget()->toolTip().isEmpty());
}

// The window says how to get it back: through the tray icon, or, without a tray, by
// launching the program again. The popup needs no such hint.
TEST(TrayPanel, TheWindowsHintSaysWhereTheAppLivesOn) {
    struct Case {
        TrayPanel::Hint hint;
        const char* shown;    // part of the hint's text; null: no hint row
        const char* absent;   // a text that would mislead here
    };
    for (const auto& c : {Case{TrayPanel::Hint::none, nullptr, "open Quorvel Vazo again"},
                          Case{TrayPanel::Hint::trayIcon, "keeps running in the menu bar", "when this window is closed"},
                          Case{TrayPanel::Hint::launchAgain, "keeps running when this window is closed", "menu bar"}}) {
        SCOPED_TRACE(int(c.hint));
        Panel panel("192.168.1.20");
        panel.panel.reset();
        panel.panel.emplace(*panel.model, c.hint, TrayPanel::Actions{}, 1.0);
        auto showsPart = [&](const char* part) {
            for (auto* l : panel.panel->findChildren<QLabel*>())
                if (l->text().contains(QString::fromUtf8(part)) && l->isVisibleTo(&*panel.panel)) return true;
            return false;
        };
        if (c.shown) EXPECT_TRUE(showsPart(c.shown));
        EXPECT_FALSE(showsPart(c.absent));
    }
}

// A long account message (an openssl error runs to eight lines) wraps, and the panel grows
// to hold it: no row is drawn over another, the QR code least of all.
TEST(TrayPanel, ALongAccountMessageMakesThePanelTallerAndCoversNothing) {
    std::string message = "Certificate failed: ";
    for (int i = 0; i < 8; ++i)
        message += "40C7A1B2E17F0000:error:0A000086:SSL routines:tls_post_process_server_certificate:certificate "
                   "verify failed:../ssl/statem/statem_clnt.c:1889:\n";
    for (auto hint : {TrayPanel::Hint::none, TrayPanel::Hint::trayIcon, TrayPanel::Hint::launchAgain}) {
        SCOPED_TRACE(int(hint));
        Panel panel("192.168.1.20");
        panel.panel.reset();
        panel.panel.emplace(*panel.model, hint, TrayPanel::Actions{}, 1.0);
        panel.model->setAccountState({"a@b.example", std::nullopt, false, "Signed in"});
        const int shortHeight = panel.panel->height();
        panel.model->setAccountState({"a@b.example", std::nullopt, false, message});
        EXPECT_GT(panel.panel->height(), shortHeight + 60);
        panel.panel->show();
        QCoreApplication::processEvents();
        // Every visible row lies inside the panel and below the one before it.
        auto rows = panel.panel->layout();
        int bottom = 0;
        for (int i = 0; i < rows->count(); ++i) {
            QWidget* row = rows->itemAt(i)->widget();
            if (!row || !row->isVisible()) continue;
            EXPECT_GE(row->geometry().top(), bottom) << "row " << i << " starts inside the one before";
            bottom = row->geometry().bottom();
        }
        EXPECT_LE(bottom, panel.panel->height());
        // The caption is as tall as its words need at the panel's width.
        for (auto* label : panel.panel->findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("Certificate failed"))) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
        panel.panel->hide();
    }
}

}  // namespace
}  // namespace pallimor::test
