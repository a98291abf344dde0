// The group dialog.
#include "addresses/groups/fGruppe_Daten.h"

#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/data/ColumnLimits.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

TfrmGruppe_Daten::TfrmGruppe_Daten(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmGruppe_Daten");
    lbTop_left = new QLabel(this);
    lbTop_left->setObjectName("lbTop_left");
    ui::SetBold(lbTop_left);
    eBezeichnung = new QLineEdit(this);
    eBezeichnung->setObjectName("eBezeichnung");
    eBemerkung = new QPlainTextEdit(this);
    eBemerkung->setObjectName("eBemerkung");
    cbParentGroup = new QComboBox(this);
    cbParentGroup->setObjectName("cbParentGroup");
    cbParentGroup->setEnabled(false);
    btSave = new QPushButton("Speichern", this);
    btSave->setObjectName("btSave");
    btSave->setDefault(true);
    btCancel = new QPushButton("Abbrechen", this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);
    auto* form = new QFormLayout;
    form->addRow("Bezeichnung", eBezeichnung);
    form->addRow("Bemerkung", eBemerkung);
    form->addRow("Übergeordnete Gruppe", cbParentGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btSave);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTop_left);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(460, 320);
    connect(eBezeichnung, &QLineEdit::textChanged, this, &TfrmGruppe_Daten::ControlChanged);
    connect(eBemerkung, &QPlainTextEdit::textChanged, this, &TfrmGruppe_Daten::ControlChanged);
    connect(cbParentGroup, &QComboBox::currentTextChanged, this, &TfrmGruppe_Daten::ControlChanged);
    connect(btSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::int32_t TfrmGruppe_Daten::Execute(std::int32_t aGruppeID)
{
    setWindowTitle(KVProg ? KVProg->PName : QString());
    FGID = aGruppeID;
    const bool isNew = aGruppeID < 0;
    lbTop_left->setText(isNew ? "Neue Gruppe anlegen" : "Gruppe ändern");
    LoadGroup();
    (isNew ? static_cast<QWidget*>(eBezeichnung) : eBemerkung)->setFocus();
    // A group that another user changed meanwhile shows again: reloaded,
    // or with the user's edits when nothing was written.
    for (;;) {
        if (ui::ExecDialog(*this) != QDialog::Accepted) {
            AktiveGruppeBZ.clear();
            return -1;
        }
        AktiveGruppeBZ = eBezeichnung->text().trimmed();
        if (SaveGroup() == RowWriteResult::Written)
            return FGID;
    }
}

void TfrmGruppe_Daten::LoadGroup()
{
    FLoading = true;
    ui::ShowHourGlass();
    TQUELDAQuery& q = *dmData->QYAuswahl;
    try {
        q.Close();
        KVQuerySetSQL(q, "SELECT * FROM PGruppen WHERE ID=:ID");
        KVQueryParam(q, "ID")->SetAsInteger(FGID);
        q.Open();
        LimitEditToColumn(eBezeichnung, ColumnTextLength(q, "Bezeichnung"), "Bezeichnung");
        if (!q.IsEmpty()) {
            FGID = q.FieldByName("ID")->AsInteger();
            eBezeichnung->setText(QString::fromStdString(q.FieldByName("Bezeichnung")->AsString()));
            eBemerkung->setPlainText(QString::fromStdString(q.FieldByName("Bemerkung")->AsString()));
            FLoadedRow.Take(q, FGID);
        } else if (FGID < 1) {
            FLoadedRow.Forget();
        }
        q.Close();
    } catch (...) {
        q.Close();
        ui::ResetCursor();
        FLoading = false;
        throw;
    }
    ui::ResetCursor();
    FLoading = false;
    SetDataChanged(false);
}

RowWriteResult TfrmGruppe_Daten::SaveGroup()
{
    const QString name = eBezeichnung->text().trimmed();
    if (name.isEmpty())
        return RowWriteResult::Written;   // nothing to store: the dialog ends as before
    const bool update = FGID >= 1;
    TQUELDAQuery& q = *dmData->Qy;
    // The dialog has closed when its group is saved: questions and messages
    // belong to the window it was opened over (the group manager stays on
    // top of everything else, and a message owned by the closed dialog
    // opened behind it).
    QWidget* owner = isVisible() || !parentWidget() ? this : parentWidget();
    RowWriteResult result = RowWriteResult::Written;
    std::int32_t key = FGID;
    try {
        result = WriteLoadedRow(
            *dmData->DataBase(), *dmData->QYAuswahl, FLoadedRow, owner,
            {QString::fromUtf8("Die Gruppe „") + name + QString::fromUtf8("“"), "Als neue Gruppe speichern"}, [&] {
                q.Close();
                KVQuerySetSQL(q, update ? QString("UPDATE PGruppen SET\n PTID=:PTID\n,KTID=:KTID\n,KZ=:KZ\n"
                                                  ",Bezeichnung=:Bezeichnung\n,Bemerkung=:Bemerkung\nWHERE ID=:ID")
                                        : QString("INSERT INTO PGruppen (\n  PTID\n, KTID\n, KZ\n, Bezeichnung\n, "
                                                  "Bemerkung\n) VALUES (\n  :PTID\n, :KTID\n, :KZ\n, :Bezeichnung\n, "
                                                  ":Bemerkung\n)"));
                KVQueryParam(q, "PTID")->SetAsInteger(-1);
                KVQueryParam(q, "KTID")->SetAsInteger(-1);
                KVQueryParam(q, "KZ")->SetAsString(std::string());
                KVQueryParam(q, "Bezeichnung")->SetAsString(name.toStdString());
                KVQueryParam(q, "Bemerkung")->SetAsMemo(eBemerkung->toPlainText().toStdString());
                if (update)
                    KVQueryParam(q, "ID")->SetAsInteger(FGID);
                q.ExecSQL();
                q.Close();
                if (!update)
                    key = KVQueryLastInsertKey(q, "PGruppen");
                // What the commit stores, should its answer be lost.
                FLoadedRow.NoteWritten(*dmData->QYAuswahl, key);
            });
    } catch (const std::exception& e) {
        q.Close();
        // A lost server: once the book is connected again the group is
        // saved; a commit that went out when the line broke is read back
        // first, and a group stored as written is not stored a second time.
        // A closed book ends the dialog. Any other failure keeps the dialog
        // with what was typed.
        const QString quoted = QString::fromUtf8("„") + name + QString::fromUtf8("“");
        switch (AfterLostSave(e, owner, true,
                              {"Gruppe gespeichert", "Die Gruppe " + quoted,
                               "Die Gruppe wurde danach neu gelesen: Sie enthält Ihre Eingaben.", "die Gruppe " + quoted},
                              [this] { return FLoadedRow.WrittenStored(*dmData->QYAuswahl); })) {
        case LostSave::Closed:
            AktiveGruppeBZ.clear();
            FGID = -1;
            return RowWriteResult::Written;
        case LostSave::Unknown:
            return RowWriteResult::Kept;   // told to check; the typed name stays
        case LostSave::Again:
            return SaveGroup();
        case LostSave::Stored:
            result = RowWriteResult::Written;
            break;
        case LostSave::Other:
            ShowMessageBox(owner, "Gruppe nicht gespeichert",
                           "Die Gruppe " + quoted.toHtmlEscaped() + " wurde nicht gespeichert.<br><br>" +
                               UserErrorText(e).toHtmlEscaped() +
                               "<br><br>Ihre Eingaben bleiben erhalten; bitte speichern Sie erneut.",
                           "W");
            return RowWriteResult::Kept;
        }
    }
    switch (result) {
    case RowWriteResult::Kept:
        return result;   // the user's edits stay in the dialog
    case RowWriteResult::SaveAsNew:
        FGID = -1;
        FLoadedRow.Forget();
        return SaveGroup();
    case RowWriteResult::Written:
        FGID = key;   // a new group's own key from now on
        break;
    case RowWriteResult::Reload:
        break;
    }
    SetDataChanged(false);
    LoadGroup();
    return result;
}

void TfrmGruppe_Daten::SetDataChanged(bool changed)
{
    FDataChanged = changed;
    btSave->setEnabled(changed && !eBezeichnung->text().isEmpty());
}

void TfrmGruppe_Daten::ControlChanged()
{
    if (!FLoading)
        SetDataChanged(true);
}
