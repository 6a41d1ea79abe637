/*
 * Builds the panel's rows once and keeps them in step with a TrayModel. The constructor stores
 * pointers to the widgets that change, registers an observer and draws; after that, each
 * notification from the model runs redraw(), which rewrites those widgets from the model's current
 * values and fixes the height anew. Clicks go the other way, to the model's actions or to the
 * callbacks in actions_. The "Copied" flag belongs to the panel itself, so two panels on one model
 * do not share it.
 */
#include "ui/tray_panel.h"

#include "ui/qr_code.h"
#include "ui/symbols.h"
#include "ui/toggle_switch.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pallimor {

namespace {

// The reference platform's text styles, in points.
enum class TextStyle { headline, body, callout, caption };

// Takes the family from the application's font but sets the size in pixels, so the rows keep their
// proportions whatever text size the desktop has chosen.
QFont fontFor(TextStyle style) {
    QFont font = QApplication::font();
    switch (style) {
    case TextStyle::headline:
        font.setPixelSize(13);
        font.setBold(true);
        break;
    case TextStyle::body: font.setPixelSize(13); break;
    case TextStyle::callout: font.setPixelSize(12); break;
    case TextStyle::caption: font.setPixelSize(10); break;
    }
    return font;
}

// Labels start as plain text, so markup characters in an e-mail address or a status message appear
// as typed. A label that needs rich text has to switch it on itself, as hintRow() does.
QLabel* text(const QString& words, TextStyle style, bool secondary = false, QWidget* parent = nullptr) {
    auto* label = new QLabel(words, parent);
    label->setFont(fontFor(style));
    label->setTextFormat(Qt::PlainText);
    if (secondary) {
        QPalette palette = label->palette();
        QColor dimmed = palette.color(QPalette::WindowText);
        // Dimmed by transparency rather than by a fixed grey, so it suits a dark palette as well
        // as a light one.
        dimmed.setAlphaF(0.55);
        palette.setColor(QPalette::WindowText, dimmed);
        label->setPalette(palette);
    }
    return label;
}

// Changes the label in place and returns the same one, so the call can be wrapped around text().
QLabel* wrapping(QLabel* label) {
    label->setWordWrap(true);
    // Its height follows its width: a policy set without the flag would leave the label
    // one size whatever its text, and a long text would be drawn over the rows around it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// Installs the layout on `owner`, which must not have one yet: a widget takes only one layout.
QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A push button as wide as the longest of its `titles` (the first is shown) rather than
// the style's usual minimum, so three fit in a row; small ones are shorter too.
QPushButton* button(const QStringList& titles, bool small) {
    auto* push = new QPushButton(titles.value(0));
    push->setFont(fontFor(small ? TextStyle::caption : TextStyle::callout));
    push->setCursor(Qt::PointingHandCursor);
    // Measured over all titles, so changing the text later does not shift the neighbours. If the
    // longest title is 50 pixels wide, a small button becomes 66 × 20 and a normal one 72 × 24.
    int widest = 0;
    for (const QString& title : titles) widest = std::max(widest, push->fontMetrics().horizontalAdvance(title));
    push->setFixedSize(widest + (small ? 16 : 22), small ? 20 : 24);
    return push;
}

// A plain frame line is drawn in the WindowText colour, so making that colour fainter makes the
// line fainter.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.18);
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

// A picture as an inline <img> for rich text: the label shows it at `points`.
QString inlineImage(const QPixmap& pixmap, int points) {
    // The PNG is written to memory and travels inside the markup, so the label needs no file or
    // resource. Base64 has no percent sign, so the second arg() cannot hit anything in the picture
    // data; it fills both places marked %2, width and height. The pixmap may hold more pixels than
    // `points`, which keeps it sharp on dense screens.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.toImage().save(&buffer, "PNG");
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\" align=\"middle\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(points);
}

// The alpha is set, not multiplied, so a label already dimmed by text() gives the same shade and
// an inline picture matches the words around it.
QColor secondaryOf(const QWidget* widget) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.55);
    return color;
}

}  // namespace

// The filled circle before the status text.
class StatusDot final : public QWidget {
public:
    StatusDot() { setFixedSize(7, 7); }
    void setColor(const QColor& color) {
        color_ = color;
        // Only schedules a repaint, so several changes in one pass of the event loop are painted
        // once.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
};

// The QR code at 172 × 172 points without smoothing, on white with a 10-point margin,
// clipped to corners of radius 12.
class QrView final : public QWidget {
public:
    // The whole view is 172 + 2 × 10 = 192 points square. The rounding stays within the margin:
    // the code's corner at (10, 10) is about 2.8 from the arc's centre at (12, 12), well inside
    // the radius of 12.
    static constexpr int codeSide = 172, margin = 10, radius = 12;
    QrView() { setFixedSize(codeSide + 2 * margin, codeSide + 2 * margin); }
    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // The picture has 8 pixels per module and is rarely 172 wide: a code of 29 modules is 232
        // pixels and is scaled down here. Smoothing would blur the edges between modules into
        // grey.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(margin, margin, codeSide, codeSide), image_);
    }

private:
    QImage image_;
};

// The model is held by reference and must outlive the panel. The ratio is fixed for the panel's
// life and decides how many pixels its pictures are drawn with.
TrayPanel::TrayPanel(TrayModel& model, Hint hint, Actions actions, qreal pixelRatio, QWidget* parent)
    : QWidget(parent), model_(model), hint_(hint), actions_(std::move(actions)), pixelRatio_(pixelRatio) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);  // its own, whatever its holder paints
    // Set before the rows are built, so the widgets added below inherit the tint.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, violet);
    tinted.setColor(QPalette::Link, violet);
    setPalette(tinted);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);
    stack->addWidget(header());
    if (hint_ != Hint::none) stack->addWidget(hintRow());
    stack->addWidget(pairing());
    stack->addWidget(linkButtons());
    stack->addWidget(divider());
    stack->addWidget(account());
    stack->addWidget(speechRow());
    stack->addWidget(loginRow());
    stack->addWidget(divider());
    stack->addWidget(commands());
    // Rows keep to the top: an alignment on the layout would size it by its plain size
    // hint, shorter than wrapped text needs at this width.
    stack->addStretch();
    setFixedWidth(fixedWidth);

    // Registered only after all rows exist, because redraw() uses their pointers unchecked. The
    // field that changed is ignored: every notification redraws everything, so values that depend
    // on several fields, such as the link, cannot lag behind.
    observer_ = model_.observe([this](TrayModel::Field) { redraw(); });
    redraw();
}

// The observer holds a bare pointer to this panel, so it must be gone before the panel is.
TrayPanel::~TrayPanel() { model_.forget(observer_); }

QWidget* TrayPanel::header() {
    auto* box = new QWidget;
    auto* layout = row(box, 10);
    layout->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    auto* icon = new QLabel;
    // Drawn in device pixels and then marked with the ratio, so it still takes 34 points: at ratio
    // 2 the picture is 68 pixels wide, at 1.25 it is 42.5 rounded to 43.
    QPixmap picture = QPixmap::fromImage(appIconImage(qRound(34 * pixelRatio_)));
    picture.setDevicePixelRatio(pixelRatio_);
    icon->setPixmap(picture);
    icon->setFixedSize(34, 34);
    layout->addWidget(icon);

    auto* titles = new QWidget;
    auto* column = new QVBoxLayout(titles);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(text(QStringLiteral("Quorvel Vazo"), TextStyle::headline));
    auto* statusRow = new QWidget;
    auto* statusLayout = row(statusRow, 5);
    statusLayout->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    dot_ = new StatusDot;
    // Empty until the first redraw() fills it in.
    status_ = text({}, TextStyle::caption, true);
    statusLayout->addWidget(dot_);
    statusLayout->addWidget(status_);
    column->addWidget(statusRow);
    layout->addWidget(titles);
    layout->addStretch();
    return box;
}

QWidget* TrayPanel::hintRow() {
    auto* box = new QWidget;
    auto* layout = row(box, 6);
    layout->setAlignment(Qt::AlignTop);
    auto* icon = new QLabel;
    const bool tray = hint_ == Hint::trayIcon;
    icon->setPixmap(symbolPixmap(tray ? Symbol::trayArrow : Symbol::grid, 16, violet, pixelRatio_));
    icon->setFixedSize(16, 16);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* words = wrapping(text({}, TextStyle::caption, true));
    if (tray) {
        // The picture in the sentence needs rich text, which text() has switched off.
        words->setTextFormat(Qt::RichText);
        words->setText(QStringLiteral("Quorvel Vazo keeps running in the menu bar (") +
                       inlineImage(symbolPixmap(Symbol::grid, 10, secondaryOf(words), pixelRatio_), 10) +
                       QStringLiteral(" icon). If you don't see it, the menu bar is full or the notch is hiding it; open "
                                      "Quorvel Vazo again to bring back this window."));
    } else {
        // No tray to look in: the window is the way back, and closing it ends nothing.
        words->setText(QStringLiteral("Quorvel Vazo keeps running when this window is closed; open Quorvel Vazo again "
                                      "to bring it back. Quit ends it."));
    }
    // The stretch gives the words all the width the icon leaves, and their wrapping is worked out
    // from that.
    layout->addWidget(words, 1);
    return box;
}

QWidget* TrayPanel::pairing() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    qr_ = new QrView;
    column->addWidget(qr_, 0, Qt::AlignHCenter);
    // The two scan texts share one container, so redraw() can show or hide them together with the
    // code. The noWifi_ text takes their place, and its extra 30 points above and below keep the
    // empty area from collapsing.
    scanTexts_ = new QWidget;
    auto* scanColumn = new QVBoxLayout(scanTexts_);
    scanColumn->setContentsMargins(0, 0, 0, 0);
    scanColumn->setSpacing(8);
    scanColumn->addWidget(text(QStringLiteral("Scan with your tablet or old phone"), TextStyle::callout), 0, Qt::AlignHCenter);
    auto* warning = wrapping(text(QStringLiteral("It must be on the same Wi-Fi. Treat this code like a password."),
                                  TextStyle::caption, true));
    warning->setAlignment(Qt::AlignHCenter);
    scanColumn->addWidget(warning);
    column->addWidget(scanTexts_);
    noWifi_ = wrapping(text(QStringLiteral("Connect this Mac to Wi-Fi to pair a device."), TextStyle::callout, true));
    noWifi_->setAlignment(Qt::AlignHCenter);
    noWifi_->setContentsMargins(0, 30, 0, 30);
    column->addWidget(noWifi_);
    return box;
}

QWidget* TrayPanel::linkButtons() {
    auto* box = new QWidget;
    auto* layout = row(box, 8);
    // Both titles are given so that the button is wide enough for either; redraw() picks the one
    // to show.
    copy_ = button({QStringLiteral("Copy link"), QStringLiteral("Copied")}, false);
    open_ = button({QStringLiteral("Open in browser")}, false);
    connect(copy_, &QPushButton::clicked, this, [this] { copyLink(); });
    connect(open_, &QPushButton::clicked, this, [this] { model_.openLink(); });
    layout->addWidget(copy_);
    layout->addWidget(open_);
    layout->addStretch();
    return box;
}

QWidget* TrayPanel::account() {
    // The icon, title, button and caption sit in one block that redraw() can hide as a whole.
    accountBlock_ = new QWidget;
    auto* column = new QVBoxLayout(accountBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* top = new QWidget;
    auto* layout = row(top, 6);
    accountIcon_ = new QLabel;
    accountIcon_->setFixedSize(14, 14);
    accountTitle_ = text({}, TextStyle::callout);
    accountButton_ = button({QStringLiteral("Sign out"), QStringLiteral("Sign in…")}, true);
    connect(accountButton_, &QPushButton::clicked, this, [this] { model_.signInOrOut(); });
    layout->addWidget(accountIcon_);
    layout->addWidget(accountTitle_);
    layout->addStretch();
    layout->addWidget(accountButton_);
    column->addWidget(top);
    accountCaption_ = wrapping(text({}, TextStyle::caption, true));
    column->addWidget(accountCaption_);
    return accountBlock_;
}

QWidget* TrayPanel::speechRow() {
    auto* box = new QWidget;
    auto* layout = row(box, 6);
    auto* icon = new QLabel;
    icon->setPixmap(symbolPixmap(Symbol::waveform, 14, palette().color(QPalette::WindowText), pixelRatio_));
    icon->setFixedSize(14, 14);
    layout->addWidget(icon);
    layout->addWidget(text(QStringLiteral("Voice note transcription"), TextStyle::callout));
    layout->addStretch();
    // The label and the button share the end of the row; redraw() shows one of them at a time.
    speechAllowed_ = text(QStringLiteral("Allowed"), TextStyle::caption, true);
    speechButton_ = button({QStringLiteral("Allow"), QStringLiteral("Settings…")}, true);
    connect(speechButton_, &QPushButton::clicked, this, [this] { model_.fixSpeech(); });
    layout->addWidget(speechAllowed_);
    layout->addWidget(speechButton_);
    return box;
}

QWidget* TrayPanel::loginRow() {
    login_ = new QWidget;
    auto* layout = row(login_, 6);
    layout->addWidget(text(QStringLiteral("Open at login"), TextStyle::body));
    layout->addStretch();
    loginSwitch_ = new ToggleSwitch(violet);
    // Listens to clicked, not toggled: redraw() calls setChecked(), which emits toggled but not
    // clicked. With toggled, a mere redraw could write to the model, which would notify the panel
    // again.
    connect(loginSwitch_, &ToggleSwitch::clicked, this, [this](bool on) { model_.setOpenAtLogin(on); });
    layout->addWidget(loginSwitch_);
    return login_;
}

QWidget* TrayPanel::commands() {
    auto* box = new QWidget;
    auto* layout = row(box, 8);
    auto* newCode = button({QStringLiteral("New access code…")}, false);
    auto* about = button({QStringLiteral("About")}, false);
    auto* quit = button({QStringLiteral("Quit")}, false);
    connect(newCode, &QPushButton::clicked, this, [this] { model_.newAccessCode(); });
    connect(about, &QPushButton::clicked, this, [this] {
        // Either callback may be left empty, and calling an empty std::function throws.
        if (actions_.about) actions_.about();
    });
    connect(quit, &QPushButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    layout->addWidget(newCode);
    layout->addStretch();
    layout->addWidget(about);
    layout->addWidget(quit);
    return box;
}

// Rewrites everything that can change and keeps no record of what was shown before, so it can run
// at any time and as often as needed once the rows exist.
void TrayPanel::redraw() {
    // The model has no separate flag for a missing network: "localhost" as the address means there
    // is none.
    const bool onWifi = model_.ip() != "localhost";
    dot_->setColor(onWifi ? cyan : QColor(255, 149, 0));
    status_->setText(onWifi ? QString::fromStdString("Running on " + model_.ip() + ":" + std::to_string(model_.port()))
                            : QStringLiteral("Not on Wi-Fi"));

    // Made anew from the link on every redraw: the link follows the address and account.
    auto code = onWifi ? qrImage(model_.link()) : std::nullopt;
    // Visibility follows the code itself, not just the address, so the view never shows an old
    // picture when no code was made.
    qr_->setVisible(code.has_value());
    scanTexts_->setVisible(code.has_value());
    noWifi_->setVisible(!code);
    if (code) qr_->setImage(std::move(*code));
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy link"));
    copy_->setEnabled(onWifi);
    open_->setEnabled(onWifi);

    const AccountState& state = model_.accountState();
    // An e-mail is enough to show the block, so an account state set without an account object
    // behind it still appears.
    accountBlock_->setVisible(model_.hasAccount() || state.email.has_value());
    // Asked of the link, not of the e-mail: a user can be signed in while the link is still the
    // plain one, and then the button says "Sign out" under the ordinary account title.
    const bool secure = model_.isSecureLink();
    accountIcon_->setPixmap(symbolPixmap(secure ? Symbol::lock : Symbol::person, 14,
                                         palette().color(QPalette::WindowText), pixelRatio_));
    accountTitle_->setText(secure ? QStringLiteral("Secure link") : QStringLiteral("Quorvel account"));
    accountButton_->setText(state.email ? QStringLiteral("Sign out") : QStringLiteral("Sign in…"));
    accountCaption_->setText(state.email
                                 ? QString::fromStdString(*state.email + " · " + state.message)
                                 : QStringLiteral("Sign in for a secure link: tablets then need no Chrome setup for Voice note."));

    // Authorised shows the label alone. Otherwise the button appears, as "Allow" while the user
    // has not been asked and as "Settings…" in every other state.
    const SpeechPermission speech = model_.speech();
    speechAllowed_->setVisible(speech == SpeechPermission::authorised);
    speechButton_->setVisible(speech != SpeechPermission::authorised);
    speechButton_->setText(speech == SpeechPermission::notDetermined ? QStringLiteral("Allow") : QStringLiteral("Settings…"));

    // The model has the last word: its value replaces the position that a click gave the switch.
    loginSwitch_->setChecked(model_.openAtLogin());
    // Disabling the row's container disables the label and the switch together.
    login_->setEnabled(model_.isInstalled());
    login_->setToolTip(model_.isInstalled() ? QString() : QStringLiteral("Available when running Quorvel Vazo.app"));

    // Comes last, because the texts and visible rows set above decide the height.
    fitHeight();
}

// The width is fixed; the height follows the rows shown and how the texts wrap. A row
// whose text changed tells its new height only at the next pass of the event loop: every
// row is asked now, since the height is fixed right here.
void TrayPanel::fitHeight() {
    // Each container with a layout, at any depth, reports that its size may have changed, which
    // makes the layout around it discard the size it remembered.
    for (auto* child : findChildren<QWidget*>())
        if (child->layout()) child->updateGeometry();
    // Carries out the pending layout work now, so the height below is measured from current sizes.
    layout()->activate();
    // This height includes the layout's margins. When the layout gives no height for a width, the
    // result is not positive and the plain size hint is used instead.
    const int height = layout()->totalHeightForWidth(fixedWidth);
    setFixedHeight(height > 0 ? height : layout()->totalSizeHint().height());
}

// Copies the link as it is at the click and shows "Copied" for a second and a half. The timer is
// tied to the panel, so nothing runs if the panel is destroyed in the meantime.
void TrayPanel::copyLink() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(model_.link()));
    copied_ = true;
    redraw();
    // Each click ends its own "Copied", so an earlier click's reset may end a later one early.
    QTimer::singleShot(1500, this, [this] {
        copied_ = false;
        redraw();
    });
}

}  // namespace pallimor
