#include "QtAlertPresenter.h"

#include <functional>
#include <memory>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

#include "Application.h"
#include "QtConversions.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

const char* const responseProperty = "response";

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational: return QMessageBox::Information;
        case AlertStyle::critical: return QMessageBox::Critical;
        case AlertStyle::warning: break;
    }
    return QMessageBox::Warning;
}

}  // namespace

QMessageBox* QtAlertPresenter::makeBox(const AlertSpec& spec, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(iconOf(spec.style));
    box->setText(toQString(spec.messageText));
    box->setInformativeText(toQString(spec.informativeText));
    std::vector<std::string> titles = spec.buttons;
    if (titles.empty()) {
        titles.push_back("OK");
    }
    const long escape = spec.responseForEscape();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const long response = 1000 + static_cast<long>(i);
        // Roles keep the alert's button order in the box: every button is an action but the escape one.
        QPushButton* button = box->addButton(toQString(titles[i]), response == escape ? QMessageBox::RejectRole
                                                                                       : QMessageBox::ActionRole);
        button->setProperty(responseProperty, static_cast<qlonglong>(response));
        if (i == 0) {
            box->setDefaultButton(button);
        }
        if (response == escape) {
            box->setEscapeButton(button);
        }
    }
    if (spec.showsSuppressionButton) {
        auto* check = new QCheckBox(toQString(spec.suppressionTitle.empty() ? "Do not show this message again"
                                                                             : spec.suppressionTitle));
        check->setChecked(spec.suppressionChecked);
        box->setCheckBox(check);
    }
    // The box makes itself only as wide as its wrapped texts need, so a sentence stands in a
    // narrow column and the window manager cuts the title bar's name. A spacer under the texts'
    // column keeps its texts on lines of up to about 80 characters (a short text on one line), and
    // never narrower than the title's words. Added last: the box lays its grid out anew when its
    // texts, buttons or check box change.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const QFontMetrics metrics(box->font());
        QFont bold = box->font();
        bold.setBold(true);
        const int informative =
            metrics.horizontalAdvance(toQString(spec.informativeText)) + metrics.averageCharWidth();
        const int width = std::max({std::min(informative, metrics.averageCharWidth() * 80),
                                    QFontMetrics(bold).horizontalAdvance(toQString(spec.messageText)),
                                    metrics.averageCharWidth() * 36});
        // The icon has a column of its own, at the texts' left.
        int column = grid->columnCount() - 1;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            int row = 0;
            int rowSpan = 0;
            int columnSpan = 0;
            grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
        }
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), column);
    }
    // A key held as the box comes answers nothing by repeating: the application's HeldKeyGuard
    // sees to it, for boxes, panels and windows alike.
    return box;
}

AlertAnswer QtAlertPresenter::answerOf(const QMessageBox& box, const AlertSpec& spec) {
    AlertAnswer answer;
    const QAbstractButton* clicked = box.clickedButton();
    answer.response = clicked != nullptr && clicked->property(responseProperty).isValid()
                          ? static_cast<long>(clicked->property(responseProperty).toLongLong())
                          : spec.cancelResponse();
    answer.suppressionChecked = box.checkBox() != nullptr ? box.checkBox()->isChecked() : spec.suppressionChecked;
    return answer;
}

AlertAnswer QtAlertPresenter::runModal(const AlertSpec& spec) {
    std::unique_ptr<QMessageBox> box(makeBox(spec, nullptr));
    // Opened from a main-queue task, the box holds the queue, and with it the refresh that
    // follows each task: what the task changed is brought to the windows first, so the windows
    // behind the box show it (and play its animations) rather than a half-built state.
    WindowHost::syncAll();
    box->exec();
    return answerOf(*box, spec);
}

void QtAlertPresenter::beginSheet(const AlertSpec& spec, Window& window, std::function<void(AlertAnswer)> answered) {
    QMessageBox* box = makeBox(spec, WindowHost::hostOf(window));
    box->setWindowModality(box->parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Answered once: by its buttons, or as a cancel when it goes with its window unanswered (a
    // question waiting for it would otherwise wait for ever).
    auto once = std::make_shared<std::function<void(AlertAnswer)>>(std::move(answered));
    QObject::connect(box, &QMessageBox::finished, box, [box, spec, once](int) {
        if (auto answer = std::exchange(*once, nullptr)) {
            answer(answerOf(*box, spec));
        }
    });
    QObject::connect(box, &QObject::destroyed, [spec, once] {
        if (auto answer = std::exchange(*once, nullptr)) {
            answer({spec.cancelResponse(), spec.suppressionChecked});
        }
    });
    WindowHost::syncAll();
    box->open();
}

void QtAlertPresenter::runUntil(const std::function<bool()>& done) {
    WindowHost::syncAll();
    // The sheet the question waits for takes the keyboard, whichever window was in front.
    if (QWidget* sheet = QApplication::activeModalWidget(); sheet != nullptr && !done()) {
        if (QWidget* parent = sheet->parentWidget()) {
            parent->window()->raise();
        }
        sheet->raise();
        sheet->activateWindow();
    }
    while (!done() && !Application::isTerminating()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace kit::qt
