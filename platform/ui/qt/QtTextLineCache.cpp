#include "QtTextLineCache.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include "QtConversions.h"

namespace kit::qt {
namespace {

// Whether QPainter::drawText would change the text or lay it out over several lines before
// drawing it: control characters (newlines, tabs), the length-variant mark U+009C and the line
// and paragraph separators U+2028 and U+2029. Such a text is drawn by QPainter itself.
bool laidOutSpecially(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) {
            return true;
        }
        if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            return true;
        }
    }
    return false;
}

}  // namespace

QtTextLineCache& QtTextLineCache::shared() {
    static QtTextLineCache* cache = [] {
        auto* made = new QtTextLineCache;
        // Fonts added or removed change which faces a font resolves to; lines laid out before
        // would keep the old ones.
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(application, &QGuiApplication::fontDatabaseChanged, application, [made] { made->clear(); });
        }
        return made;
    }();
    return *cache;
}

std::size_t QtTextLineCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<std::string>{}(key.text);
    for (const std::size_t part : {std::hash<double>{}(key.pointSize), std::hash<int>{}(key.weight), std::hash<int>{}(key.dpi),
                                   std::hash<int>{}(static_cast<int>(key.direction))}) {
        hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
}

void QtTextLineCache::clear() {
    lines_.clear();
}

void QtTextLineCache::dropOlderHalf() {
    std::vector<std::uint64_t> stamps;
    stamps.reserve(lines_.size());
    for (const auto& [key, line] : lines_) {
        stamps.push_back(line.lastDrawn);
    }
    auto middle = stamps.begin() + static_cast<std::ptrdiff_t>(stamps.size() / 2);
    std::nth_element(stamps.begin(), middle, stamps.end());
    const std::uint64_t kept = *middle;
    std::erase_if(lines_, [kept](const auto& entry) { return entry.second.lastDrawn < kept; });
}

// As QPainter::drawText lays out a text it draws in a rect with Qt::TextSingleLine and without
// word wrap: the painter's font and direction, left aligned within the layout (the rect's
// alignment is applied when drawing), lines as wide as need be, each placed on a whole pixel
// below the one before.
void QtTextLineCache::layOut(Line& line, const QString& text, Qt::LayoutDirection direction) {
    const QFontMetricsF metrics(line.font);
    line.layout = std::make_unique<QTextLayout>(text, line.font);
    QTextOption option = line.layout->textOption();
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    line.layout->setTextOption(option);
    line.layout->setCacheEnabled(true);
    const qreal leading = metrics.leading();
    qreal height = -leading;
    qreal width = 0;
    line.layout->beginLayout();
    for (;;) {
        QTextLine textLine = line.layout->createLine();
        if (!textLine.isValid()) {
            break;
        }
        textLine.setLineWidth(0x01000000);
        height += leading;
        height = qCeil(height);
        textLine.setPosition(QPointF(0, height));
        height += textLine.ascent() + textLine.descent();
        width = std::max(width, textLine.naturalTextWidth());
    }
    line.layout->endLayout();
    line.width = width;
    line.height = height;
    line.rightToLeft = direction == Qt::RightToLeft || (direction == Qt::LayoutDirectionAuto && text.isRightToLeft());
}

const QtTextLineCache::Line& QtTextLineCache::lineFor(QPainter& painter, std::string_view text) {
    const QFont& font = painter.font();
    probe_.text.assign(text);
    probe_.pointSize = font.pointSizeF();
    probe_.weight = font.weight();
    probe_.dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 0;
    probe_.direction = painter.layoutDirection();
    if (auto found = lines_.find(probe_); found != lines_.end()) {
        Line& line = found->second;
        line.lastDrawn = ++draws_;
        if (!(line.font == font)) {
            line.font = font;
            layOut(line, toQString(text), probe_.direction);
        }
        return line;
    }
    if (lines_.size() >= capacity) {
        dropOlderHalf();
    }
    Line& line = lines_[probe_];
    line.font = font;
    line.lastDrawn = ++draws_;
    layOut(line, toQString(text), probe_.direction);
    return line;
}

void QtTextLineCache::draw(QPainter& painter, const QRectF& rect, Qt::Alignment horizontal, std::string_view text) {
    if (text.empty() || !painter.isActive() || painter.pen().style() == Qt::NoPen) {
        return;
    }
    const auto drawnByQPainter = [&] {
        painter.drawText(rect, static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine), toQString(text));
    };
    if (painter.layoutDirection() == Qt::RightToLeft || laidOutSpecially(text)) {
        drawnByQPainter();
        return;
    }
    const Line& line = lineFor(painter, text);
    if (line.rightToLeft && (horizontal & Qt::AlignRight)) {
        // Such a line is placed by the width of its trailing spaces too.
        drawnByQPainter();
        return;
    }
    qreal left = 0;
    if (horizontal & Qt::AlignRight) {
        left = rect.width() - line.width;
    } else if (horizontal & Qt::AlignHCenter) {
        left = (rect.width() - line.width) / 2;
    }
    // Text that does not fit is clipped to the rect, as QPainter clips it.
    const bool clip = !rect.contains(QRectF(rect.x() + left, rect.y(), line.width, line.height));
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    for (int i = 0; i < line.layout->lineCount(); ++i) {
        const QTextLine textLine = line.layout->lineAt(i);
        const qreal advance = textLine.horizontalAdvance();
        qreal x = 0;
        if (horizontal & Qt::AlignRight) {
            x = rect.width() - advance;
        } else if (horizontal & Qt::AlignHCenter) {
            x = (rect.width() - advance) / 2;
        }
        textLine.draw(&painter, QPointF(rect.x() + x, rect.y()));
    }
    if (clip) {
        painter.restore();
    }
}

}  // namespace kit::qt
