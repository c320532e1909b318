#pragma once

#include <memory>

#include <QLineEdit>
#include <QObject>
#include <QPointer>

namespace kit {
class TextField;
class View;
}

namespace kit::qt {

class WindowHost;

// Shows the kit window's field editor as a QLineEdit over the edited field for as long as a
// session lasts. The kit's editor stays the model: every key the line edit gets goes through
// Application::sendEvent first, and the line edit then shows the model's text and selection; a
// validator asks the field's formatter about anything the line edit would change by itself
// (input methods). Secure fields echo as passwords. While a later-drawn visible view overlaps the
// field the line edit hides, the kit paints the field's text and typed keys are dropped. Pointer
// input reaches the line edit only where the kit's hit test answers the field. Main thread.
class FieldEditorHost final : public QObject {
public:
    explicit FieldEditorHost(WindowHost& host);
    ~FieldEditorHost() override;

    // Follows the window's editing session: shows, places, fills or hides the line edit.
    void sync();
    // Whether keys for the field must be dropped (a session runs but the field is covered).
    bool dropsKeys() const { return editing_ && covered_; }
    // The line edit of the running session; null without one.
    QLineEdit* lineEdit() const { return lineEdit_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void end();
    bool coveredByLaterView(const View& field) const;
    void takeEditedText(const QString& text);

    WindowHost& host_;
    QPointer<QLineEdit> lineEdit_;
    // The line edit as the filter sees it (compared as an object, never cast).
    QObject* watchedObject_ = nullptr;
    std::weak_ptr<TextField> field_;
    bool editing_ = false;
    bool covered_ = false;
    bool syncing_ = false;
};

}  // namespace kit::qt
