#pragma once

#include "Alert.h"

class QMessageBox;
class QWidget;

namespace kit::qt {

// Alerts as message boxes: the buttons in the alert's own order (the first the default, one titled
// "Cancel" the escape), the suppression box as the message box's check box; runModal blocks in
// exec(), a sheet is a window-modal box on the window's host; a question waiting for a sheet runs
// the loop with the sheet's window in front. Main thread.
class QtAlertPresenter final : public AlertPresenter {
public:
    AlertAnswer runModal(const AlertSpec& spec) override;
    void beginSheet(const AlertSpec& spec, Window& window, std::function<void(AlertAnswer)> answered) override;
    void runUntil(const std::function<bool()>& done) override;

    // A message box showing `spec`; its buttons carry their response as the property "response".
    static QMessageBox* makeBox(const AlertSpec& spec, QWidget* parent);
    // The answer a finished box gives.
    static AlertAnswer answerOf(const QMessageBox& box, const AlertSpec& spec);
};

}  // namespace kit::qt
