/*
 * Turns drawing calls into a list of commands that can be read afterwards without replaying the
 * calls before them. The colour and width setters change only state_ and record nothing; make()
 * copies that state into the next command. beginView and endView bracket the commands of one view,
 * and view_ names it in between.
 */
#include "RecordingGraphicsContext.h"

#include "Image.h"

namespace kit {

// The state is copied, so a later colour change leaves commands already recorded as they were.
GraphicsCommand RecordingGraphicsContext::make(GraphicsCommand::Kind kind) const {
    GraphicsCommand command;
    command.kind = kind;
    command.view = view_;
    command.strokeColor = state_.strokeColor;
    command.fillColor = state_.fillColor;
    command.lineWidth = state_.lineWidth;
    return command;
}

void RecordingGraphicsContext::beginView(const View& view, const Rect& frameInWindow, bool) {
    view_ = &view;
    // Each view starts from the default state with no saved ones, so colours and unmatched saves
    // do not leak from the view before.
    state_ = {};
    saved_.clear();
    auto command = make(GraphicsCommand::Kind::beginView);
    command.rect = frameInWindow;
    commands_.push_back(std::move(command));
}

void RecordingGraphicsContext::endView(const View&) {
    // Recorded before view_ is cleared, so the command still names its view.
    commands_.push_back(make(GraphicsCommand::Kind::endView));
    view_ = nullptr;
}

void RecordingGraphicsContext::saveState() {
    saved_.push_back(state_);
    commands_.push_back(make(GraphicsCommand::Kind::saveState));
}

// A restore without a matching save leaves the state alone but is still recorded. The command
// carries the state after the restore.
void RecordingGraphicsContext::restoreState() {
    if (!saved_.empty()) {
        state_ = saved_.back();
        saved_.pop_back();
    }
    commands_.push_back(make(GraphicsCommand::Kind::restoreState));
}

// The clip is only noted: rectangles and paths recorded later are not cut to it.
void RecordingGraphicsContext::clipToRect(const Rect& rect) {
    auto command = make(GraphicsCommand::Kind::clip);
    command.rect = rect;
    commands_.push_back(std::move(command));
}

void RecordingGraphicsContext::stroke(const Path& path) {
    auto command = make(GraphicsCommand::Kind::stroke);
    command.path = path;
    commands_.push_back(std::move(command));
}

void RecordingGraphicsContext::fill(const Path& path) {
    auto command = make(GraphicsCommand::Kind::fill);
    command.path = path;
    commands_.push_back(std::move(command));
}

void RecordingGraphicsContext::fillRect(const Rect& rect) {
    auto command = make(GraphicsCommand::Kind::fillRect);
    command.rect = rect;
    commands_.push_back(std::move(command));
}

void RecordingGraphicsContext::drawText(const AttributedString& text, const Rect& rect) {
    auto command = make(GraphicsCommand::Kind::drawText);
    command.text = text;
    command.rect = rect;
    commands_.push_back(std::move(command));
}

void RecordingGraphicsContext::drawImage(const Image& image, const Rect& rect, double alpha) {
    auto command = make(GraphicsCommand::Kind::drawImage);
    command.imageName = image.name();
    command.imagePlaceholder = image.isPlaceholder();
    command.rect = rect;
    command.alpha = alpha;
    commands_.push_back(std::move(command));
}

// A view begun twice is listed twice. The pointers own nothing, so a view must still be alive when
// its entry is dereferenced.
std::vector<const View*> RecordingGraphicsContext::drawnViews() const {
    std::vector<const View*> views;
    for (const auto& command : commands_) {
        if (command.kind == GraphicsCommand::Kind::beginView) {
            views.push_back(command.view);
        }
    }
    return views;
}

void RecordingGraphicsContext::clear() {
    commands_.clear();
    saved_.clear();
    state_ = {};
    view_ = nullptr;
}

}  // namespace kit
