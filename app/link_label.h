// Link labels: the maker line at the bottom of the main window and the donate label on the
// toolbar. A link label is a plain label that turns blue and underlined, with the hand
// cursor, while the mouse is over it, becomes plain again as soon as the mouse moves
// anywhere else, and opens its web page on a left click. From the keyboard, Tab reaches it
// (highlighted while it has the focus) and Enter or Space opens its page.
#pragma once

#include <QFont>
#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QUrl>
#include <functional>

namespace qlx::app {

// Ids of the two link labels.
inline constexpr int kMakerLineId = 1069;
inline constexpr int kDonateLabelId = 101;

// The id of the highlighted link label, or 0 when none is highlighted.
[[nodiscard]] int hoveredLinkId();
// Makes the highlighted link label plain again (no-op when none is highlighted).
void clearLinkHighlight();

// Opens a web page or a local file with the desktop's handler. Tests replace the opener
// so that nothing is started; the replacement returns whether the open succeeded.
[[nodiscard]] bool openExternally(const QUrl& url);
void setExternalOpener(std::function<bool(const QUrl&)> opener);

// The program's hand cursor (hot spot at the fingertip).
[[nodiscard]] QCursor handCursor();

// Contrast of two colours as the accessibility guidelines measure it: 1 (none) to 21.
[[nodiscard]] double contrastRatio(const QColor& first, const QColor& second);
// The colour of a highlighted link on `background` of `palette`: pure blue on a light
// palette; on a dark one the palette's link colour, or a light blue when that colour would
// not stand out (contrast under 4.5).
[[nodiscard]] QColor linkColour(const QPalette& palette, QPalette::ColorRole background);

// Watches a label and makes it a link label. Owned by the label.
class LinkLabel : public QObject {
    Q_OBJECT
public:
    LinkLabel(QLabel* label, int id, QUrl url);
    ~LinkLabel() override;

    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] int id() const { return id_; }
    [[nodiscard]] const QUrl& url() const { return url_; }
    [[nodiscard]] bool highlighted() const;

    // Draws the label plain or highlighted.
    void showHighlight(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLabel> label_;
    int id_;
    QUrl url_;
    QFont plainFont_;
};

// The link label with this id, or nullptr.
[[nodiscard]] LinkLabel* linkLabel(int id);

}  // namespace qlx::app
