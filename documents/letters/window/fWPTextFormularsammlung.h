// The template chooser TfrmWPTextFormularsammlung: the templates of the
// template folder as a tree of folders and files with a live preview, the
// choice of an empty sheet, and whether the own letterhead goes into the
// new document. Folder contents are read when a folder opens. UI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace wp {
class RichEdit;
}

class TfrmWPTextFormularsammlung : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWPTextFormularsammlung(QWidget* owner = nullptr);

    // Node images.
    enum { imgFolder = 0, imgTemplate = 2, imgEmpty = 3 };

    // Fills the tree from `Directory` and runs the chooser: true when it was
    // closed with OK ("OK", "&Leeres Blatt" or a double-click).
    bool execute();

    QString FBriefkopf;
    QString FileExtension = "pmv";
    QString FileName;
    QString Directory;   // with a trailing "/"

    QTreeWidget* tvFormu;
    QPushButton* btLeeresBlatt;
    wp::RichEdit* wpt;
    QCheckBox* cbFormularkopf;
    QPushButton* btBriefkopf;
    QPushButton* btOK;
    QPushButton* btCancel;
    QMenu* pmTree;

    void FillTree();
    // The node's path below `Directory`: the real file of a template node,
    // the folder path built from the node texts for the others.
    QString NodePath(QTreeWidgetItem* node) const;
    void tvFormuChange(QTreeWidgetItem* node);
    void Preview();
    void btBriefkopfClick();
    void VorlagenordnerOeffnenClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ExpandFolder(QTreeWidgetItem* node);
    QTreeWidgetItem* AddFolder(QTreeWidgetItem* parent, const QString& name, const QString& path);
    QTreeWidgetItem* AddTemplate(QTreeWidgetItem* parent, const QString& file);
};

// Runs the chooser on `folder` with the letterhead box set from the shared
// flag; the chosen file ("Neu" for an empty sheet), empty when cancelled.
QString DLGFormularAuswahl(QWidget* owner, const QString& folder);
