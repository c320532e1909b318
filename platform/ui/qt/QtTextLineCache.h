#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QFont>
#include <QRectF>

class QPainter;
class QTextLayout;

namespace kit::qt {

// Lines of text laid out once and drawn again from their layout. A label drawn with
// QPainter::drawText(rect, flags, text) is itemized, shaped and laid out again at every paint,
// which was most of a frame of many labels; a line drawn here is laid out the first time its text
// is drawn in a font and drawn from that layout afterwards, the same way and at the same place as
// QPainter::drawText draws it (the same layout, line position, offsets and clip).
// Up to `capacity` lines are kept; when one more is laid out, the half drawn longest ago goes. A
// text is its own key, so a label whose text changes draws the new text. Main thread.
class QtTextLineCache {
public:
    static constexpr std::size_t capacity = 4096;

    // The application's cache; made on first use and kept until the process ends (its layouts
    // hold fonts, which must not be freed after Qt's own globals).
    static QtTextLineCache& shared();

    // Draws one line of `text` as painter.drawText(rect, horizontal | Qt::AlignTop |
    // Qt::TextSingleLine, text) does, with the painter's font and pen; `horizontal` is
    // Qt::AlignLeft, Qt::AlignRight or Qt::AlignHCenter. Text that QPainter treats specially
    // (control characters, line or paragraph separators, length variants), painters that lay out
    // right to left and right-aligned lines that run right to left are handed to QPainter::drawText
    // itself.
    void draw(QPainter& painter, const QRectF& rect, Qt::Alignment horizontal, std::string_view text);

    std::size_t size() const { return lines_.size(); }
    void clear();

private:
    struct Key {
        std::string text;
        double pointSize = 0;
        int weight = 0;
        int dpi = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Line {
        QFont font;  // the painter's font the layout was made with
        std::unique_ptr<QTextLayout> layout;
        qreal width = 0;
        qreal height = 0;
        bool rightToLeft = false;  // as the layout runs
        std::uint64_t lastDrawn = 0;
    };

    const Line& lineFor(QPainter& painter, std::string_view text);
    static void layOut(Line& line, const QString& text, Qt::LayoutDirection direction);
    // Drops the half of the lines drawn longest ago.
    void dropOlderHalf();

    std::unordered_map<Key, Line, KeyHash> lines_;
    Key probe_;  // the key looked up, kept to reuse its text's storage
    std::uint64_t draws_ = 0;
};

}  // namespace kit::qt
