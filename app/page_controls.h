// Small helpers the pages share for reading and writing their controls.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

namespace qlx::app {

// Text of an edit field (bytes); "" when there is no such field.
[[nodiscard]] std::string fieldText(const QWidget* page, int id);
void setFieldText(const QWidget* page, int id, std::string_view text);
void setLabelText(const QWidget* page, int id, const QString& text);
void setBoxChecked(const QWidget* page, int id, bool checked);
// Sends `id` to `target` whenever the page's button or check box `id` is clicked.
void connectCommand(QWidget* page, int id, const std::function<void(int)>& target);
// Asks "Are you sure you want to cancel the job?" and sets the cancel request on Yes
// while the job still runs. A job that ends while the question is open closes it (the
// answer would change nothing).
void offerCancel();
// A yes/no question (as ui::askYesNo) that closes by itself, answered No, as soon as
// `stillRelevant` returns false (checked while it is open; never when it is empty).
[[nodiscard]] bool askYesNoWhile(std::string_view text, std::string_view caption,
                                 const std::function<bool()>& stillRelevant);

}  // namespace qlx::app
