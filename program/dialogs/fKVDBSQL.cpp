// Free SQL window.
#include "program/dialogs/fKVDBSQL.h"

#include "engine/components/Query.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/data/Data.h"
#include "program/data/KVGrid.h"
#include "program/data/KVQuery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

TfrmKVDBSQL::TfrmKVDBSQL(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVDBSQL");
    setWindowTitle("SQL");
    resize(700, 520);

    auto* label = new QLabel("SQL", this);
    label->setObjectName("lbSQL");
    btAusfuehren = new QPushButton("Ausführen", this);
    btAusfuehren->setObjectName("btAusfuehren");
    btAusfuehren->setToolTip("SQL-Befehle ausführen");
    btAusfuehren->setAutoDefault(false);
    connect(btAusfuehren, &QPushButton::clicked, this, &TfrmKVDBSQL::btAusfuehrenClick);
    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addStretch(1);
    top->addWidget(btAusfuehren);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    eSQL = new QPlainTextEdit(splitter);
    eSQL->setObjectName("eSQL");
    dbgDaten = new QTableView(splitter);
    dbgDaten->setObjectName("dbgDaten");
    dbgDaten->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dsSQL = new ui::DataSetModel(this);
    KVGridSetup(*dsSQL);
    ui::FollowDataSet(*dbgDaten, *dsSQL);
    splitter->addWidget(eSQL);
    splitter->addWidget(dbgDaten);

    lbAnzahl = new QLabel(this);
    lbAnzahl->setObjectName("lbAnzahl");
    btSchliessen = new QPushButton("Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    btSchliessen->setAutoDefault(false);
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lbAnzahl, 1);
    bottom->addWidget(btSchliessen);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);
}

void TfrmKVDBSQL::Execute()
{
    setWindowTitle(KVProg->PName + "   [" + KVProg->FDataBase + "]");
    lbAnzahl->clear();
    dbgDaten->setVisible(false);
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    dsSQL->SetDataSet(&q);
    dsSQL->Refresh();
    ui::ExecDialog(*this);
    q.Close();
    dsSQL->SetDataSet(nullptr);
    dsSQL->Refresh();
}

void TfrmKVDBSQL::btAusfuehrenClick()
{
    lbAnzahl->clear();
    dbgDaten->setVisible(false);
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    dsSQL->Refresh();
    try {
        KVQuerySetSQL(q, eSQL->toPlainText());
        q.ExecSQL();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(SqlErrorText(e, eSQL->toPlainText()), this);
        return;
    }
    if (q.Active()) {
        // The grid shows every column of the result; Boolean ones as ticks.
        std::vector<ui::DataSetColumn> columns;
        for (int i = 0; i < q.FieldCount(); ++i) {
            data::TField* f = q.Fields()[i];
            const QString name = QString::fromStdString(f->FieldName());
            columns.push_back({name, SqlColumnHeading(name), 100, f->DataType() == data::ftBoolean, false});
        }
        dsSQL->SetColumns(std::move(columns));
        dsSQL->Refresh();
        if (!q.IsEmpty())
            dbgDaten->setVisible(true);
    }
    lbAnzahl->setText(CountWord(KVQueryRowsAffected(q), "Datensatz", "Datensätze"));
}

void ShowSQLWindow()
{
    if (!KVProg->DBOpen) {
        ui::ShowPlainMessage("Bitte zunächst Datenbank öffnen");
        return;
    }
    TfrmKVDBSQL window;
    window.Execute();
}

QString SqlColumnHeading(const QString& engineName)
{
    // The aggregates' words as the engine writes them, longest first.
    static const struct {
        const char* english;
        const char* german;
    } aggregates[] = {
        {"Running Sum Of ", "Laufende Summe von "}, {"Sum Of ", "Summe von "},   {"Min Of ", "Min von "},
        {"Max Of ", "Max von "},                     {"Average Of ", "Mittelwert von "},
        {"StdDev Of ", "Standardabweichung von "},   {"Count Of ", "Anzahl von "}, {"List Of ", "Liste von "},
        {"List of ", "Liste von "},
    };
    static const QRegularExpression numbered("^(.*?)(_[0-9]+)?$");
    const QRegularExpressionMatch m = numbered.match(engineName);
    const QString base = m.captured(1);
    const QString number = m.captured(2);
    if (base == "Expression")
        return "Ausdruck" + number;
    for (const auto& a : aggregates) {
        const QString english = QString::fromLatin1(a.english);
        if (base.startsWith(english) && base.size() > english.size()) {
            const QString of = base.mid(english.size());
            return QString::fromUtf8(a.german) + (of == "Expr" ? QString("Ausdruck") : of) + number;
        }
    }
    return engineName;
}
