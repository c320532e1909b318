#include "QtPanelPresenter.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSize>
#include <QStringList>

#include <utility>
#include <vector>

#include "PanelFileName.h"
#include "QtConversions.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// Qt's save dialog adds its default suffix only to a name without a dot, so for "Lead 2.0" it
// would ask about replacing "Lead 2.0" while the file written is "Lead 2.0.qorzqp". This one
// settles the final name first and asks about that.
class SaveDialog final : public QFileDialog {
public:
    SaveDialog(const QString& caption, const QString& directory, std::vector<std::string> types)
        : QFileDialog(nullptr, caption, directory), types_(std::move(types)) {}

    // The final path when this dialog settled it; empty when Qt's own answer stands.
    const QString& chosen() const { return chosen_; }

    void accept() override {
        const QStringList files = selectedFiles();
        if (acceptMode() != AcceptSave || types_.empty() || files.size() != 1 || QFileInfo(files.front()).isDir()) {
            QFileDialog::accept();
            return;
        }
        const QString typed = files.front();
        const QString final = toQString(pathWithAllowedType(toStdString(typed), types_));
        if (final == typed) {
            QFileDialog::accept();  // Qt asks about this very path
            return;
        }
        const QFileInfo target(final);
        if (target.isDir()) {
            return;  // a folder of that name: nothing to replace, nothing saved
        }
        if (target.exists() &&
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1 already exists.\nDo you want to replace it?").arg(target.fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
        chosen_ = final;
        QDialog::accept();
    }

private:
    std::vector<std::string> types_;
    QString chosen_;
};

// The files named in the dialog's name field, as absolute paths in the order they stand there:
// one name, or several each in double quotes (as the dialog writes a selection of several, and
// as a user types them); a name that is not absolute lies in the dialog's folder.
QStringList typedFiles(const QFileDialog& dialog) {
    const auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString text = field != nullptr ? field->text() : QString();
    QStringList names;
    if (!text.contains(QLatin1Char('"'))) {
        if (!text.isEmpty()) names << text;
    } else {
        const QStringList parts = text.split(QLatin1Char('"'));
        for (qsizetype i = 1; i < parts.size(); i += 2) {
            if (!parts[i].isEmpty()) names << parts[i];
        }
    }
    QStringList files;
    const QDir folder = dialog.directory();
    for (QString name : names) {
        if (name == QStringLiteral("~") || name.startsWith(QStringLiteral("~/"))) {
            name = QDir::homePath() + name.mid(1);
        }
        const QString path = QDir::cleanPath(folder.absoluteFilePath(name));
        if (!files.contains(path)) files << path;
    }
    return files;
}

// What the user chose in a dialog of several files. The dialog answers the rows selected in its
// list, and a name typed among others selects a row only when the list shows it: one its filter
// hides (a file of another type, a hidden file) or that is not there would be left out without a
// word. The names in the field are the choice when they hold every selected file, so each file
// the user named reaches the caller, which takes it or says why not.
QStringList chosenFiles(const QFileDialog& dialog) {
    const QStringList selected = dialog.selectedFiles();
    const QStringList typed = typedFiles(dialog);
    for (const QString& file : selected) {
        if (!typed.contains(QDir::cleanPath(file))) return selected;
    }
    return typed.isEmpty() ? selected : typed;
}

}  // namespace

PanelAnswer QtPanelPresenter::runModal(const PanelSpec& spec) {
    SaveDialog dialog(toQString(spec.title.empty() ? spec.message : spec.title), toQString(spec.directory),
                      spec.kind == PanelKind::save ? spec.allowedFileTypes : std::vector<std::string>{});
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
        // "Tones (*.qorzqp)": the types' description first, else the extensions in capitals.
        QString description = toQString(spec.allowedFileTypesDescription);
        if (description.isEmpty()) {
            QStringList names;
            for (const std::string& type : spec.allowedFileTypes) {
                names << toQString(type).toUpper();
            }
            description = names.join(QStringLiteral(", ")) + QStringLiteral(" files");
        }
        dialog.setNameFilter(description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                             QStringLiteral(")"));
    }
    if (!spec.nameFieldStringValue.empty()) {
        dialog.selectFile(toQString(spec.nameFieldStringValue));
    }
    // Roomy enough for its title with the program's name in the title bar, the places beside
    // the list and the list's columns (the dialog's own size would cut all three).
    dialog.resize(dialog.sizeHint().expandedTo(QSize(780, 500)));
    PanelAnswer answer;
    WindowHost::syncAll();  // the windows behind show what the task opening the panel changed
    if (dialog.exec() != QDialog::Accepted) {
        return answer;
    }
    answer.ok = true;
    if (!dialog.chosen().isEmpty()) {
        answer.paths.push_back(toStdString(dialog.chosen()));
        return answer;
    }
    const bool several = spec.kind == PanelKind::open && dialog.fileMode() == QFileDialog::ExistingFiles;
    for (const QString& file : several ? chosenFiles(dialog) : dialog.selectedFiles()) {
        answer.paths.push_back(toStdString(file));
    }
    return answer;
}

}  // namespace kit::qt
