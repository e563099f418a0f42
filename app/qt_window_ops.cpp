// The window operations of the desktop program. A call made on the worker thread is
// carried to the window thread and waits there for its result, so message boxes stay
// modal and owned by the main window and widgets are only touched on their own thread.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <climits>
#include <functional>
#include <utility>

#include "app/overwrite_dialog.h"
#include "app/page_controls.h"
#include "app/progress_text.h"
#include "app/signal_quit.h"
#include "app/test_hooks.h"
#include "app/text_bytes.h"
#include "app/ui_registry.h"
#include "platform/window_ops.h"

namespace qlx::ui {
namespace {

// Runs `work` on the window thread and returns its result.
template <typename Work>
auto onWindowThread(Work&& work) -> decltype(work()) {
    // With no application object, or when already on the window thread, the work runs directly; a
    // blocking queued call to the thread's own loop would wait on itself forever.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        return work();
    }
    if constexpr (std::is_void_v<decltype(work())>) {
        // The blocking queued call runs the work on the application object's thread and holds the
        // caller until it returns, so work that captures the caller's locals by reference still
        // finds them alive.
        QMetaObject::invokeMethod(application, std::forward<Work>(work), Qt::BlockingQueuedConnection);
    } else {
        decltype(work()) result{};
        QMetaObject::invokeMethod(application, std::forward<Work>(work), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

using app::fromBytes;
using app::toBytes;

// Progress bars hold int ranges; larger totals are divided by this factor.
constexpr const char* kProgressScale = "progressScale";
// While the range counts bytes: its total and when it was set, for the speed in the text.
constexpr const char* kProgressBytesTotal = "progressBytesTotal";
constexpr const char* kProgressStart = "progressStart";

// Reads the divisor stored by setProgressRange; a bar never given a range has no property and gets
// 1, and a stored value below 1 is raised to 1, so division by it cannot fail.
long long progressScale(const QProgressBar* bar) {
    const QVariant scale = bar->property(kProgressScale);
    return scale.isValid() ? std::max(1LL, scale.toLongLong()) : 1;
}

// None, and any value not listed, falls through to a box without an icon.
QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

// A missing control gives an empty text; the casts are tried in order, so a widget that is neither
// edit, label nor button reports its window title.
std::string controlText(Control control, std::size_t limit) {
    std::string text = onWindowThread([control]() -> std::string {
        QWidget* widget = app::findControl(control);
        if (widget == nullptr) {
            return {};
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            return toBytes(edit->text());
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            return toBytes(label->text());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            return toBytes(button->text());
        }
        return toBytes(widget->windowTitle());
    });
    // The limit counts bytes of the converted text and is applied on the caller's thread: a
    // 10-byte text with limit 4 keeps its first 4 bytes.
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

void setControlText(Control control, std::string_view text) {
    const QString value = fromBytes(text);
    onWindowThread([control, value] {
        QWidget* widget = app::findControl(control);
        if (widget == nullptr) {
            return;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setText(value);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(value);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(value);
        } else {
            widget->setWindowTitle(value);
        }
    });
}

void enableControl(Control control, bool enabled) {
    onWindowThread([control, enabled] {
        // A control that is not registered is ignored, here and in the focus and tooltip setters.
        if (QWidget* widget = app::findControl(control)) {
            widget->setEnabled(enabled);
        }
    });
}

void focusControl(Control control) {
    onWindowThread([control] {
        if (QWidget* widget = app::findControl(control)) {
            widget->setFocus(Qt::OtherFocusReason);
        }
    });
}

void focusPage(Page page) {
    onWindowThread([page] {
        if (QWidget* widget = app::pageWidget(page)) {
            widget->setFocus(Qt::OtherFocusReason);
        }
    });
}

void updateTooltip(Control control, std::string_view text) {
    const QString value = fromBytes(text);
    onWindowThread([control, value] {
        if (QWidget* widget = app::findControl(control)) {
            widget->setToolTip(value);
        }
    });
}

// Qt ranges are ints, so a larger total is divided by a scale kept on the bar. Example:
// 5,000,000,000 gives scale 5,000,000,000 / 2,147,483,647 + 1 = 3 and a range of 0..1,666,666,666;
// a total up to INT_MAX keeps scale 1, and a negative one counts as 0.
void setProgressRange(Control bar, long long maximum, ProgressUnit unit) {
    onWindowThread([bar, maximum, unit] {
        auto* progress = qobject_cast<QProgressBar*>(app::findControl(bar));
        if (progress == nullptr) {
            return;
        }
        const long long top = std::max(0LL, maximum);
        const long long scale = top > INT_MAX ? top / INT_MAX + 1 : 1;
        progress->setProperty(kProgressScale, scale);
        // A range of 0..0 would turn the bar into Qt's busy indicator: an empty total
        // shows an empty bar instead.
        progress->setRange(0, std::max(1, static_cast<int>(top / scale)));
        // Only a byte range keeps its unscaled total; other units store an invalid value, which
        // keeps setProgressPosition from showing text. Elapsed time is measured from the start
        // stamp taken here.
        progress->setProperty(kProgressBytesTotal, unit == ProgressUnit::Bytes ? QVariant(top) : QVariant());
        progress->setProperty(kProgressStart, QVariant::fromValue<qulonglong>(app::progressClock()));
        progress->setTextVisible(false);
    });
}

void setProgressPosition(Control bar, long long position) {
    onWindowThread([bar, position] {
        auto* progress = qobject_cast<QProgressBar*>(app::findControl(bar));
        if (progress == nullptr) {
            return;
        }
        // The position goes through the same scale and is capped at the maximum: with scale 3,
        // position 3,000,000,000 becomes 1,000,000,000.
        const long long scaled = std::max(0LL, position) / progressScale(progress);
        progress->setValue(static_cast<int>(std::min<long long>(scaled, progress->maximum())));
        // Bytes: the percentage, the speed and the time left, changed with the bar only.
        const QVariant total = progress->property(kProgressBytesTotal);
        if (total.isValid() && position > 0) {
            const std::uint64_t start = progress->property(kProgressStart).toULongLong();
            const std::uint64_t now = app::progressClock();
            // The text gets the unscaled position and total; if the clock has not moved past the
            // start, elapsed time is passed as 0.
            progress->setFormat(app::progressBarText(position, total.toLongLong(), now > start ? now - start : 0));
            progress->setTextVisible(true);
        } else {
            progress->setTextVisible(false);
        }
    });
}

void showMessage(std::string_view text, std::string_view caption, Icon icon) {
    // The views are copied into owned strings before the work crosses threads; the blocking call
    // keeps these copies alive for the lambda that captures them by reference.
    const std::string textCopy(text);
    const std::string captionCopy(caption);
    onWindowThread([&] {
        if (app::quitting()) {
            return;
        }
        // Under the test hooks each message is logged; a scripted answer without a drive skips the
        // box, while one with a drive shows the real box for the drive to act on.
        if (auto scripted =
                app::test_hooks::takeAnswer({app::test_hooks::ModalKind::Message, captionCopy, textCopy, icon, -1});
            scripted && !scripted->drive) {
            return;
        } else {
            QMessageBox box(boxIcon(icon), fromBytes(captionCopy), fromBytes(textCopy), QMessageBox::Ok,
                            app::messageOwner());
            box.setTextFormat(Qt::PlainText);
            if (scripted) {
                // The drive is queued on a zero timer, so it fires only after exec() below has
                // started the box's event loop.
                app::test_hooks::scheduleDrive(&box, scripted->drive);
            }
            box.exec();
        }
    });
}

bool askYesNo(std::string_view text, std::string_view caption) {
    // An empty function starts no watch timer, so the question waits for the user.
    return app::askYesNoWhile(text, caption, {});
}

}  // namespace qlx::ui

namespace qlx::app {

bool askYesNoWhile(std::string_view text, std::string_view caption, const std::function<bool()>& stillRelevant) {
    using namespace qlx::ui;
    const std::string textCopy(text);
    const std::string captionCopy(caption);
    return onWindowThread([&]() -> bool {
        if (app::quitting()) {
            return false;
        }
        auto scripted = app::test_hooks::takeAnswer(
            {app::test_hooks::ModalKind::Question, captionCopy, textCopy, Icon::Question, -1});
        // A scripted answer without a drive decides directly: only result 1 counts as Yes.
        if (scripted && !scripted->drive) {
            return scripted->result == 1;
        }
        QMessageBox box(QMessageBox::Question, fromBytes(captionCopy), fromBytes(textCopy),
                        QMessageBox::Yes | QMessageBox::No, app::messageOwner());
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Yes);
        // The timer belongs to this lambda and dies when the box returns; its 50 ms checks call
        // stillRelevant on the window thread inside the box's event loop.
        QTimer watch;
        if (stillRelevant) {
            // The question closes by itself, answered No, once it no longer matters.
            QObject::connect(&watch, &QTimer::timeout, &box, [&] {
                if (!stillRelevant()) {
                    // done(No) makes exec() return No, so the call returns false as if the user
                    // had chosen No.
                    box.done(QMessageBox::No);
                }
            });
            watch.start(50);
        }
        if (scripted) {
            app::test_hooks::scheduleDrive(&box, scripted->drive);
        }
        return box.exec() == QMessageBox::Yes;
    });
}

}  // namespace qlx::app

namespace qlx::ui {

OverwriteAnswer askOverwrite(std::string_view targetPath) {
    const std::string path(targetPath);
    return onWindowThread([&] {
        if (app::quitting()) {
            return OverwriteAnswer::No;
        }
        // The dialog is owned by the Decryption page when that page exists, otherwise by the usual
        // message owner; a quitting program answers No without showing it.
        QWidget* owner = app::pageWidget(Page::Decryption);
        return app::runOverwriteDialog(owner != nullptr ? owner : app::messageOwner(), path);
    });
}

std::string shownName(std::string_view name) {
    return std::string(name);
}

}  // namespace qlx::ui
