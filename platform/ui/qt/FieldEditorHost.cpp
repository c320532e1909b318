#include "FieldEditorHost.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>

#include "FieldEditor.h"
#include "Formatter.h"
#include "QtConversions.h"
#include "TextField.h"
#include "View.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// Asks the field's formatter about text the line edit changes by itself (its own paste, from its
// context menu or the middle button): what it inserts past the field's room is cut first, as the
// field editor cuts a paste, so a long paste keeps its first characters rather than nothing.
class FormatterValidator final : public QValidator {
public:
    FormatterValidator(std::weak_ptr<TextField> field, QObject* parent) : QValidator(parent), field_(std::move(field)) {}

    State validate(QString& input, int& position) const override {
        auto field = field_.lock();
        if (!field || !field->formatter()) {
            return Acceptable;
        }
        Window* window = field->window();
        const FieldEditor* editor = window != nullptr ? window->fieldEditor() : nullptr;
        const std::string before =
            editor != nullptr && editor->field() == field.get() ? editor->string() : field->stringValue();
        std::string proposed = toStdString(input);
        const auto accepts = [&](const std::string& text, std::string* replacement) {
            std::string error;
            *replacement = before;  // the formatter is handed the text before the edit
            return field->formatter()->isPartialStringValid(text, replacement, &error);
        };
        std::string replacement;
        if (accepts(proposed, &replacement)) {
            return Acceptable;
        }
        if (proposed.size() > before.size()) {
            // The part inserted: what lies between the text's unchanged start and end.
            std::size_t head = 0;
            while (head < before.size() && before[head] == proposed[head]) ++head;
            while (head > 0 && head < proposed.size() && (static_cast<unsigned char>(proposed[head]) & 0xC0) == 0x80) --head;
            std::size_t tail = 0;
            while (tail < before.size() - head && before[before.size() - 1 - tail] == proposed[proposed.size() - 1 - tail]) ++tail;
            while (tail > 0 && (static_cast<unsigned char>(proposed[proposed.size() - tail]) & 0xC0) == 0x80) --tail;
            const std::string_view inserted = std::string_view(proposed).substr(head, proposed.size() - head - tail);
            const std::string_view fitting =
                FieldEditor::fittingInsertion(*field, before, head, before.size() - head - tail, inserted);
            if (fitting.size() < inserted.size()) {
                std::string cut = proposed.substr(0, head);
                cut.append(fitting).append(proposed, proposed.size() - tail, tail);
                std::string cutReplacement;
                if (accepts(cut, &cutReplacement)) {
                    position = static_cast<int>(toQString(std::string_view(cut).substr(0, head + fitting.size())).size());
                    input = toQString(cut);
                    return Acceptable;
                }
            }
        }
        if (replacement != before) {
            input = toQString(replacement);
            return Acceptable;
        }
        return Invalid;
    }

private:
    std::weak_ptr<TextField> field_;
};

// UTF-16 offset of a byte offset into UTF-8 text, and back.
int utf16Offset(const std::string& text, std::size_t bytes) {
    return static_cast<int>(toQString(std::string_view(text).substr(0, std::min(bytes, text.size()))).size());
}

std::size_t byteOffset(const QString& text, int units) {
    return text.left(units).toUtf8().size();
}

}  // namespace

FieldEditorHost::FieldEditorHost(WindowHost& host) : host_(host) {}

FieldEditorHost::~FieldEditorHost() {
    watchedObject_ = nullptr;
    if (lineEdit_) {
        lineEdit_->removeEventFilter(this);
        delete lineEdit_.data();
    }
}

void FieldEditorHost::end() {
    editing_ = false;
    covered_ = false;
    field_.reset();
    watchedObject_ = nullptr;
    if (lineEdit_) {
        lineEdit_->removeEventFilter(this);
        lineEdit_->hide();
        lineEdit_->deleteLater();
        lineEdit_ = nullptr;
    }
}

bool FieldEditorHost::coveredByLaterView(const View& field) const {
    Window* window = field.window();
    if (window == nullptr || window->contentView() == nullptr) {
        return false;
    }
    const QRectF area = host_.rectOfView(field);
    bool passed = false;
    bool covered = false;
    std::function<void(const View&)> visit = [&](const View& view) {
        if (covered || view.isHidden() || view.alpha() <= 0) {
            return;
        }
        if (&view == &field) {
            passed = true;
            return;  // its own subviews belong to it
        }
        if (passed && host_.rectOfView(view).intersects(area)) {
            covered = true;
            return;
        }
        for (const auto& subview : view.subviews()) {
            visit(*subview);
        }
    };
    visit(*window->contentView());
    return covered;
}

void FieldEditorHost::sync() {
    Window* window = host_.window();
    FieldEditor* editor = window != nullptr ? window->fieldEditor() : nullptr;
    TextField* field = editor != nullptr ? editor->field() : nullptr;
    if (field == nullptr || field->isHiddenOrHasHiddenAncestor()) {
        end();
        return;
    }
    if (field_.lock().get() != field) {
        end();
        field_ = field->weakSelf<TextField>();
    }
    editing_ = true;
    covered_ = coveredByLaterView(*field);
    if (!lineEdit_) {
        lineEdit_ = new QLineEdit(&host_);
        watchedObject_ = lineEdit_.data();
        lineEdit_->setFrame(false);
        lineEdit_->installEventFilter(this);
        lineEdit_->setValidator(new FormatterValidator(field_, lineEdit_));
        QObject::connect(lineEdit_, &QLineEdit::textEdited, this, [this](const QString& text) { takeEditedText(text); });
        QObject::connect(lineEdit_, &QLineEdit::selectionChanged, this, [this] {
            // Only the user changes the selection, and only in a line edit that has the focus:
            // one losing it (a press on the menu bar gives the window the focus) hides its
            // selection, which stays the field's for the Edit menu to act on.
            if (syncing_ || !lineEdit_ || !lineEdit_->hasFocus()) return;
            auto* fieldEditor = host_.window() != nullptr ? host_.window()->fieldEditor() : nullptr;
            if (fieldEditor == nullptr) return;
            const QString text = lineEdit_->text();
            const int start = lineEdit_->hasSelectedText() ? lineEdit_->selectionStart() : lineEdit_->cursorPosition();
            const int length = lineEdit_->hasSelectedText() ? static_cast<int>(lineEdit_->selectedText().size()) : 0;
            fieldEditor->setSelectedRange(byteOffset(text, start), byteOffset(text, start + length) - byteOffset(text, start));
        });
    }
    syncing_ = true;
    lineEdit_->setEchoMode(field->isSecure() ? QLineEdit::Password : QLineEdit::Normal);
    // The model cuts every edit to the field's characters; the line edit, which counts UTF-16
    // units, never cuts first (its own limit of 32,767 units would cut a text of wide characters).
    constexpr std::size_t unitsLimit = std::numeric_limits<int>::max() / 2;
    std::size_t units = 2 * std::min(field->maximumLength(), unitsLimit);
    if (const auto& formatter = field->formatter()) {
        // A character takes no more UTF-16 units than UTF-8 bytes: a limit of bytes bounds the
        // units too, so the line edit's own paste of a long text costs only that much.
        if (const std::optional<std::size_t> bytes = formatter->maximumByteLength()) units = std::min(units, *bytes);
    }
    lineEdit_->setMaxLength(static_cast<int>(units));
    lineEdit_->setFont(toQFont(field->font()));
    lineEdit_->setGeometry(host_.rectOfView(*field).toAlignedRect());
    const QString text = toQString(editor->string());
    if (lineEdit_->text() != text) {
        lineEdit_->setText(text);
    }
    const std::string& model = editor->string();
    const int start = utf16Offset(model, editor->selectionStart());
    const int end = utf16Offset(model, editor->selectionStart() + editor->selectionLength());
    if (end > start) {
        lineEdit_->setSelection(start, end - start);
    } else {
        lineEdit_->setCursorPosition(start);
    }
    syncing_ = false;
    if (covered_) {
        lineEdit_->hide();
        host_.setFocus();
    } else if (!lineEdit_->isVisible()) {
        lineEdit_->show();
        lineEdit_->setFocus();
    }
}

void FieldEditorHost::takeEditedText(const QString& text) {
    if (syncing_) {
        return;
    }
    Window* window = host_.window();
    FieldEditor* editor = window != nullptr ? window->fieldEditor() : nullptr;
    if (editor == nullptr || !editor->isEditing()) {
        return;
    }
    editor->setSelectedRange(0, editor->string().size());
    editor->insertText(toStdString(text));
    WindowHost::syncAll();
}

bool FieldEditorHost::eventFilter(QObject* watched, QEvent* event) {
    // Compared as objects: a line edit being destroyed is no longer one.
    if (watched != watchedObject_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            event->accept();  // every key reaches the filter as a key press
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            host_.deliverKey(*static_cast<QKeyEvent*>(event));
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            // The line edit takes the pointer only where the kit's hit test answers the field.
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF inHost = lineEdit_->mapTo(&host_, mouse->position());
            if (host_.viewAt(inHost) == field_.lock().get()) {
                return false;
            }
            QMouseEvent forwarded(mouse->type(), inHost, mouse->globalPosition(), mouse->button(), mouse->buttons(),
                                  mouse->modifiers());
            host_.deliverMouse(forwarded);
            return true;
        }
        default: return false;
    }
}

}  // namespace kit::qt
