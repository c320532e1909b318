#include "QtPanelPresenter.h"

#include <QFileDialog>
#include <QStringList>

#include "QtConversions.h"

namespace kit::qt {

PanelAnswer QtPanelPresenter::runModal(const PanelSpec& spec) {
    QFileDialog dialog(nullptr, toQString(spec.title.empty() ? spec.message : spec.title), toQString(spec.directory));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (spec.kind == PanelKind::save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!spec.allowedFileTypes.empty()) {
            dialog.setDefaultSuffix(toQString(spec.allowedFileTypes.front()));
        }
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (spec.canChooseDirectories && !spec.canChooseFiles) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
        } else {
            dialog.setFileMode(spec.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
    }
    if (!spec.canCreateDirectories) {
        dialog.setOption(QFileDialog::ReadOnly);
    }
    if (!spec.prompt.empty()) {
        dialog.setLabelText(QFileDialog::Accept, toQString(spec.prompt));
    }
    if (!spec.nameFieldLabel.empty()) {
        dialog.setLabelText(QFileDialog::FileName, toQString(spec.nameFieldLabel));
    }
    if (!spec.allowedFileTypes.empty()) {
        QStringList patterns;
        for (const std::string& type : spec.allowedFileTypes) {
            patterns << QStringLiteral("*.") + toQString(type);
        }
        dialog.setNameFilter(QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    }
    if (!spec.nameFieldStringValue.empty()) {
        dialog.selectFile(toQString(spec.nameFieldStringValue));
    }
    PanelAnswer answer;
    if (dialog.exec() != QDialog::Accepted) {
        return answer;
    }
    answer.ok = true;
    for (const QString& file : dialog.selectedFiles()) {
        answer.paths.push_back(toStdString(file));
    }
    return answer;
}

}  // namespace kit::qt
