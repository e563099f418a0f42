/*
 * Runs the Password center. The constructor builds the template, gives both boxes a UTF-8 byte
 * limit and a show-password eye, and loads any remembered password. Key releases then switch OK on
 * or off, and accept() checks the password, hands it to jobSettings.password, stores or clears its
 * scrambled form and wipes the local copies. rememberPassword is state shared by the check box,
 * loadRemembered and accept(). runPasswordCenter lets a scripted test answer skip the dialog while
 * still going through the same usability check.
 */
#include "app/password_center.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QValidator>
#include <algorithm>
#include <cstring>

#include "app/dialog_template.h"
#include "app/eye_icon.h"
#include "app/password_strength.h"
#include "app/settings_store.h"
#include "app/test_hooks.h"
#include "cipher/blowfish_cipher.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "platform/secure_clear.h"

namespace qlx::app {

bool rememberPassword = false;

namespace {

constexpr int kPasswordBox = 1065;
constexpr int kConfirmationBox = 1064;
constexpr int kRememberBox = 1091;
constexpr int kOkButton = 1089;
constexpr int kTitleLine = 1090;
constexpr int kCancelButton = 1092;
constexpr int kStrengthMeter = 1101;
constexpr int kStrengthVerdict = 1102;

// The meter is full from this many bits on (the "strong" verdict).
constexpr int kMeterFullBits = 100;

constexpr const char* kShowPasswordText = "Show password";
constexpr const char* kHidePasswordText = "Hide password";
// Toggles the eye of the box that has the focus.
constexpr const char* kShowPasswordShortcut = "Alt+S";

// The fixed key under which a remembered password is stored.
constexpr char kStoreKey[] = "tarn 7.v lattice";
// At most this many bytes of the stored value are read back.
constexpr qsizetype kStoredReadLimit = 295;

// secureClear overwrites the bytes before clear() releases them; an empty array is only cleared.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        platform::secureClear(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    bytes.clear();
}

// Keeps a box's text within the password's size in bytes (UTF-8), not only in characters.
class PasswordBytesValidator : public QValidator {
public:
    using QValidator::QValidator;
    // This counts UTF-8 bytes, not characters. If the limit were 10, ten ASCII letters would pass,
    // but six two-byte letters (12 bytes) would be Invalid, so that keystroke is refused. The
    // temporary copy is wiped either way.
    State validate(QString& input, int&) const override {
        QByteArray bytes = input.toUtf8();
        const bool fits = static_cast<std::size_t>(bytes.size()) <= kMaxPasswordLength;
        wipe(bytes);
        return fits ? Acceptable : Invalid;
    }
};

void keyCipher(BlowfishCipher& cipher) {
    // sizeof counts the terminating zero, hence the minus one: the key is the string's characters
    // only.
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(kStoreKey), sizeof kStoreKey - 1);
}

constexpr const char* kMismatchMessage = "The passwords do not match!";

// Puts the password bytes into the job settings (the old content wiped first).
void handOverPassword(const QByteArray& bytes) {
    platform::secureClear(jobSettings.password);
    jobSettings.password.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Refuses a password no job can use; true when it is fine.
bool acceptablePassword(const QByteArray& bytes) {
    // passwordUsable judges the text. On false, accept() returns with the dialog still open, and
    // the scripted path returns 0.
    const JobPassword candidate{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))};
    return passwordUsable(candidate.text);
}

}  // namespace

// The buffer is zero-filled to paddedLength before the password is copied in. For example, an
// 11-byte password becomes 16 stored bytes, and the zeros after the text are where
// unscramblePassword's strnlen stops.
QByteArray scramblePassword(const std::string& password) {
    BlowfishCipher cipher;
    keyCipher(cipher);
    const auto padded = static_cast<qsizetype>(BlowfishCipher::paddedLength(password.size()));
    QByteArray stored(padded, '\0');
    std::memcpy(stored.data(), password.data(), password.size());
    auto* bytes = reinterpret_cast<std::uint8_t*>(stored.data());
    cipher.encryptBuffer(bytes, bytes, password.size());
    return stored;
}

std::string unscramblePassword(const QByteArray& stored) {
    // At most kStoredReadLimit bytes are used, so an oversized stored value is cut. An empty or
    // missing value gives an empty password without touching the cipher.
    const qsizetype length = std::min(stored.size(), kStoredReadLimit);
    if (length == 0) {
        return {};
    }
    BlowfishCipher cipher;
    keyCipher(cipher);
    // The copy is zero-padded to the cipher's length, so a stored size such as 295, which is not a
    // multiple of 8, still fits in a buffer that ends in zeros.
    QByteArray buffer(static_cast<qsizetype>(BlowfishCipher::paddedLength(static_cast<std::uint64_t>(length))), '\0');
    std::memcpy(buffer.data(), stored.constData(), static_cast<std::size_t>(length));
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    cipher.decryptBuffer(bytes, bytes, static_cast<std::size_t>(length));
    // strnlen drops everything from the first zero byte, and it never reads past the buffer when
    // there is no zero.
    std::string text(buffer.constData(), ::strnlen(buffer.constData(), static_cast<std::size_t>(buffer.size())));
    wipe(buffer);
    return text;
}

PasswordCenter::PasswordCenter(ui::Page page, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), page_(page) {
    (void)buildDialog(this, res::kPasswordCenterTemplate);
    setModal(true);
    password_ = qobject_cast<QLineEdit*>(control(kPasswordBox));
    confirmation_ = qobject_cast<QLineEdit*>(control(kConfirmationBox));
    for (QLineEdit* box : {password_, confirmation_}) {
        // setMaxLength limits characters while the validator limits bytes; for non-ASCII text the
        // byte limit is reached first.
        box->setMaxLength(static_cast<int>(kMaxPasswordLength));
        box->setValidator(new PasswordBytesValidator(box));
        box->installEventFilter(this);
        addShowPasswordButton(box);
    }
    if (page_ == ui::Page::Encryption) {
        connect(password_, &QLineEdit::textChanged, this, [this] { updateStrength(); });
    } else {
        // Decrypting: no meter, and the dialog keeps its documented size.
        QWidget* meter = control(kStrengthMeter);
        // The dialog is cut at the meter's top edge, so the meter, the verdict and anything below
        // them lie outside the decryption dialog.
        setFixedHeight(meter->y());
        meter->hide();
        control(kStrengthVerdict)->hide();
    }
    if (auto* title = qobject_cast<QLabel*>(control(kTitleLine))) {
        QFont bold = title->font();
        bold.setWeight(QFont::ExtraBold);
        title->setFont(bold);
    }
    if (auto* remember = qobject_cast<QCheckBox*>(control(kRememberBox))) {
        connect(remember, &QCheckBox::clicked, this, [this] { toggleRemember(); });
    }
    if (auto* ok = qobject_cast<QPushButton*>(control(kOkButton))) {
        connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    }
    if (auto* cancel = qobject_cast<QPushButton*>(control(kCancelButton))) {
        connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    }
    // This runs after textChanged is connected, so filling in a remembered password while
    // encrypting already updates the meter.
    loadRemembered();
    if (page_ == ui::Page::Encryption) {
        // This call is needed because an empty box never emits textChanged, and "no password yet"
        // would otherwise never be shown.
        updateStrength();
    }
    password_->setFocus(Qt::OtherFocusReason);
}

void PasswordCenter::addShowPasswordButton(QLineEdit* box) {
    // The eye is a checkable action inside the box, and showPasswordAction finds it by the object
    // name set next.
    QAction* eye = box->addAction(eyeIcon(false), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("showPassword"));
    eye->setCheckable(true);
    eye->setText(QString::fromLatin1(kShowPasswordText));
    eye->setToolTip(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(kShowPasswordText),
                                                  QString::fromLatin1(kShowPasswordShortcut)));
    eye->setShortcut(QKeySequence(QString::fromLatin1(kShowPasswordShortcut)));
    // WidgetShortcut makes Alt+S act only in the box that has the focus, so each eye toggles on
    // its own.
    eye->setShortcutContext(Qt::WidgetShortcut);
    connect(eye, &QAction::toggled, box, [box, eye](bool shown) {
        box->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(eyeIcon(shown));
        const QString text = QString::fromLatin1(shown ? kHidePasswordText : kShowPasswordText);
        eye->setText(text);
        eye->setToolTip(QStringLiteral("%1 (%2)").arg(text, QString::fromLatin1(kShowPasswordShortcut)));
    });
}

QAction* PasswordCenter::showPasswordAction(int boxId) const {
    auto* box = qobject_cast<QLineEdit*>(control(boxId));
    if (box == nullptr) {
        return nullptr;
    }
    // Only direct children are searched, since the action was added to the box itself.
    return box->findChild<QAction*>(QStringLiteral("showPassword"), Qt::FindDirectChildrenOnly);
}

void PasswordCenter::updateStrength() {
    auto* meter = qobject_cast<QProgressBar*>(control(kStrengthMeter));
    auto* verdict = qobject_cast<QLabel*>(control(kStrengthVerdict));
    if (meter == nullptr || verdict == nullptr) {
        return;
    }
    QByteArray bytes = password_->text().toUtf8();
    const double bits =
        passwordEntropyBits(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // emptiness is read before wipe(), because the array is always empty afterwards.
    const bool empty = bytes.isEmpty();
    wipe(bytes);
    meter->setRange(0, kMeterFullBits);
    // Bits are rounded and capped: 37.6 bits fills 38 of 100, and 130 bits fills the meter.
    meter->setValue(std::min(kMeterFullBits, static_cast<int>(bits + 0.5)));
    // The meter's fill shows the verdict; the text stays in the palette's own colours.
    QColor fill;
    switch (strengthVerdict(bits)) {
        case StrengthVerdict::Weak:
            fill = QColor(0xd0, 0x30, 0x30);
            break;
        case StrengthVerdict::Fair:
            fill = QColor(0xe0, 0x90, 0x10);
            break;
        case StrengthVerdict::Good:
            fill = QColor(0x70, 0xb0, 0x30);
            break;
        case StrengthVerdict::Strong:
            fill = QColor(0x20, 0x90, 0x40);
            break;
    }
    QPalette palette = meter->palette();
    palette.setColor(QPalette::Highlight, fill);
    meter->setPalette(palette);
    verdict->setText(strengthText(bits, empty));
}

// Cancel ends through done(0) without wipeBoxes, so the destructor clears the boxes in that case
// too.
PasswordCenter::~PasswordCenter() {
    wipeBoxes();
}

QWidget* PasswordCenter::control(int id) const {
    return findControl(this, id);
}

void PasswordCenter::loadRemembered() {
    // A missing SavedPW counts as 0. A value other than 0 or 1 loads nothing and leaves
    // rememberPassword as it was.
    const int saved = settings::readInt(settings::kSavedPW).value_or(0);
    QWidget* ok = control(kOkButton);
    // When decrypting without a remembered password, only the first box is used and OK is
    // available at once.
    if (page_ == ui::Page::Decryption && saved != 1) {
        // Decrypting needs the password once only.
        confirmation_->setEnabled(false);
        ok->setEnabled(true);
    }
    if (saved == 1) {
        if (auto* remember = qobject_cast<QCheckBox*>(control(kRememberBox))) {
            remember->setChecked(true);
        }
        QByteArray stored = settings::readBytes(settings::kSavedPWStr).value_or(QByteArray());
        std::string text = unscramblePassword(stored);
        wipe(stored);
        // Both boxes get the same text, so when encrypting the match check passes without any
        // typing.
        const QString password = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        platform::secureClear(text);
        password_->setText(password);
        confirmation_->setText(password);
        ok->setEnabled(true);
        rememberPassword = true;
    } else if (saved == 0) {
        rememberPassword = false;
    }
}

bool PasswordCenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease && (watched == password_ || watched == confirmation_)) {
        updateOkOnKeyRelease();
    }
    return QDialog::eventFilter(watched, event);
}

void PasswordCenter::updateOkOnKeyRelease() {
    if (page_ != ui::Page::Encryption) {
        return;
    }
    const QString first = password_->text();
    const QString second = confirmation_->text();
    QWidget* ok = control(kOkButton);
    // Equal and non-empty turns OK on, and unequal turns it off. Two empty boxes leave OK as it
    // was.
    if (first == second && !first.isEmpty()) {
        ok->setEnabled(true);
    } else if (first != second) {
        ok->setEnabled(false);
    }
}

void PasswordCenter::toggleRemember() {
    // The flag is flipped and the box is set from it, so the box always shows the flag's new
    // value.
    rememberPassword = !rememberPassword;
    if (auto* remember = qobject_cast<QCheckBox*>(control(kRememberBox))) {
        remember->setChecked(rememberPassword);
    }
}

void PasswordCenter::accept() {
    // OK is enabled on key releases only, so text pasted with the mouse can reach either box
    // without that check: an encryption password is compared again when OK is pressed.
    if (page_ == ui::Page::Encryption && password_->text() != confirmation_->text()) {
        ui::showMessage(kMismatchMessage, "quillox Error", ui::Icon::Error);
        return;
    }
    QByteArray bytes = password_->text().toUtf8();
    // A refused password keeps the dialog open with the text in place; only the local bytes are
    // wiped.
    if (!acceptablePassword(bytes)) {
        wipe(bytes);
        return;
    }
    handOverPassword(bytes);
    if (rememberPassword) {
        // The stored form is made from jobSettings.password, the bytes just handed over.
        QByteArray stored = scramblePassword(jobSettings.password);
        settings::writeBytes(settings::kSavedPWStr, stored);
        settings::writeInt(settings::kSavedPW, 1);
        wipe(stored);
    } else {
        // Not remembering overwrites any earlier stored password with empty bytes and sets SavedPW
        // to 0.
        settings::writeBytes(settings::kSavedPWStr, QByteArray());
        settings::writeInt(settings::kSavedPW, 0);
    }
    wipe(bytes);
    wipeBoxes();
    // runPasswordCenter reads exit code 1 as confirmed; the call goes through the done() override.
    done(1);
}

void PasswordCenter::done(int result) {
    for (const int id : {kPasswordBox, kConfirmationBox}) {
        if (QAction* eye = showPasswordAction(id)) {
            // Unchecking fires each eye's toggled handler, which puts the box back in Password
            // echo before the dialog ends.
            eye->setChecked(false);
        }
    }
    QDialog::done(result);
}

void PasswordCenter::wipeBoxes() {
    for (QLineEdit* box : {password_, confirmation_}) {
        if (box != nullptr) {
            box->clear();
        }
    }
}

int runPasswordCenter(QWidget* owner, ui::Page page) {
    auto scripted = test_hooks::takeAnswer(
        {test_hooks::ModalKind::PasswordCenter, "quillox 2.0 - Password center", "", ui::Icon::None, -1});
    // Without a drive step no dialog is built. Result 1 hands over the scripted password if it is
    // usable, and any other result counts as cancelled.
    if (scripted && !scripted->drive) {
        if (scripted->result != 1) {
            return 0;
        }
        QByteArray bytes = QByteArray::fromStdString(scripted->password);
        platform::secureClear(scripted->password);
        const bool fine = acceptablePassword(bytes);
        if (fine) {
            handOverPassword(bytes);
        }
        wipe(bytes);
        return fine ? 1 : 0;
    }
    PasswordCenter dialog(page, owner);
    if (scripted) {
        test_hooks::scheduleDrive(&dialog, scripted->drive);
    }
    // Any exec() result other than 1 counts as cancelled.
    return dialog.exec() == 1 ? 1 : 0;
}

}  // namespace qlx::app
