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
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

// Runs SQL typed into a memo on the shared query dmData->Qy and shows the result in a grid under
// German headings. Execute binds the grid's model to Qy for as long as the window is shown;
// btAusfuehrenClick then closes, refills and runs the query and rebuilds the columns from the
// fields it finds. The headings come from two sources matched by position: the engine's column
// names, and the select list cut out of the typed text by a small scanner that respects quotes and
// brackets.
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
    // Push buttons in a QDialog are auto-default, so without this Enter pressed outside the memo
    // could run the statements.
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

// Qy belongs to the data module and outlives this window, so it is closed before the model is
// bound to it, then closed and unbound again once the dialog returns. The grid stays hidden until
// a run yields rows.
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
    // The old count and grid go first, so a failing statement leaves no earlier result on view.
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
    // Only a statement that leaves a result set open gets columns; after any other the grid stays
    // hidden and just the count is shown.
    if (q.Active()) {
        // The grid shows every column of the result; Boolean ones as ticks.
        // Each column is at least as wide as its heading, which shows whole.
        QStringList names;
        for (int i = 0; i < q.FieldCount(); ++i)
            names << QString::fromStdString(q.Fields()[i]->FieldName());
        const QStringList headings = SqlColumnHeadings(eSQL->toPlainText(), names);
        const QHeaderView& header = *dbgDaten->horizontalHeader();
        // The style's header margin counts once for each side, plus 8 pixels of slack. With a
        // margin of 4 that is 16, so a heading 130 pixels wide gets a column of 146, while one of
        // 60 is raised to the minimum of 100.
        const int margins = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + 8;
        std::vector<ui::DataSetColumn> columns;
        for (int i = 0; i < q.FieldCount(); ++i) {
            const int width = std::max(100, header.fontMetrics().horizontalAdvance(headings[i]) + margins);
            columns.push_back({names[i], headings[i], width, q.Fields()[i]->DataType() == data::ftBoolean, false});
        }
        dsSQL->SetColumns(std::move(columns));
        dsSQL->Refresh();
        // The widths must be applied to the view here, after the model has its new columns.
        for (int i = 0; i < int(dsSQL->Columns().size()); ++i)
            dbgDaten->setColumnWidth(i, dsSQL->Columns()[std::size_t(i)].Width);
        // An empty result keeps the grid hidden; the label alone reports it.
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
    // The first group is lazy so that the optional second one can take the repeat number: "Max Of
    // PLZ_1" splits into "Max Of PLZ" and "_1". The number is put back behind the translated name.
    static const QRegularExpression numbered("^(.*?)(_[0-9]+)?$");
    const QRegularExpressionMatch m = numbered.match(engineName);
    const QString base = m.captured(1);
    const QString number = m.captured(2);
    if (base == "Expression")
        return "Ausdruck" + number;
    for (const auto& a : aggregates) {
        const QString english = QString::fromLatin1(a.english);
        // Something must follow the aggregate's words, otherwise the name is returned unchanged.
        // "Count Of Expr_1" leaves "Expr" here and becomes "Anzahl von Ausdruck_1".
        if (base.startsWith(english) && base.size() > english.size()) {
            const QString of = base.mid(english.size());
            return QString::fromUtf8(a.german) + (of == "Expr" ? QString("Ausdruck") : of) + number;
        }
    }
    return engineName;
}

namespace {

// Walks `sql` and calls `top` with the position of every character that
// stands outside quotes and brackets (the brackets themselves not), until
// it returns true.
void SqlWalkTopLevel(const QString& sql, const std::function<bool(qsizetype)>& top)
{
    int depth = 0;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        // Inside quotes only the same quote character counts, so brackets, commas and semicolons
        // there are skipped. A doubled quote closes and reopens at once, which keeps the text
        // after it quoted.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Held at zero, since a stray closing bracket would otherwise push the depth negative
            // and hide top-level characters after it.
            depth = std::max(0, depth - 1);
        } else if (depth == 0 && top(i)) {
            return;
        }
    }
}

// `sql` cut at `at` where it stands outside quotes and brackets: the
// statements at ";", the select list's items at ",".
QStringList SqlSplitTopLevel(const QString& sql, QChar at)
{
    QStringList pieces;
    qsizetype from = 0;
    SqlWalkTopLevel(sql, [&](qsizetype i) {
        if (sql[i] == at) {
            pieces << sql.mid(from, i - from);
            from = i + 1;
        }
        return false;
    });
    // The rest is added even when empty, so there is at least one piece, and "a;b;" gives "a", "b"
    // and "".
    pieces << sql.mid(from);
    return pieces;
}

// The items of the select list of the last statement of `sql`, empty when
// it is no SELECT.
QStringList SqlSelectItems(const QString& sql)
{
    QStringList statements = SqlSplitTopLevel(sql, ';');
    // A closing ";" leaves blank pieces behind; they are dropped so that the last real statement
    // is the one examined.
    while (!statements.isEmpty() && statements.last().trimmed().isEmpty())
        statements.removeLast();
    if (statements.isEmpty())
        return {};
    const QString statement = statements.last().trimmed();
    // DISTINCT, ALL and TOP with its number are taken off with SELECT, or they would stick to the
    // first item: "SELECT TOP 5 AID, PLZ FROM T" leaves "AID, PLZ FROM T".
    static const QRegularExpression head("^SELECT\\s+(?:(?:DISTINCT|ALL)\\s+)?(?:TOP\\s+\\d+\\s+)?",
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch start = head.match(statement);
    if (!start.hasMatch())
        return {};
    // The list ends at the first FROM outside quotes and brackets.
    const QString rest = statement.mid(start.capturedLength());
    static const QRegularExpression from("\\bFROM\\b", QRegularExpression::CaseInsensitiveOption);
    // Without a FROM the list runs to the end of the statement.
    qsizetype end = rest.size();
    SqlWalkTopLevel(rest, [&](qsizetype i) {
        // The match is tried at exactly this position but on the whole text, so the word boundary
        // sees the character before it and a name such as DATEFROM does not end the list.
        if (!from.match(rest, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
                 .hasMatch())
            return false;
        end = i;
        return true;
    });
    // Commas inside brackets don't split: "COUNT(*), ROUND(X, 2)" gives two items.
    QStringList items = SqlSplitTopLevel(rest.left(end), ',');
    for (QString& item : items)
        item = item.trimmed();
    return items;
}

} // namespace

// Starts from the plain translations and returns them untouched whenever the select list can't be
// paired with the columns one to one.
QStringList SqlColumnHeadings(const QString& sql, const QStringList& engineNames)
{
    QStringList headings;
    for (const QString& name : engineNames)
        headings << SqlColumnHeading(name);
    const QStringList items = SqlSelectItems(sql);
    if (items.size() != engineNames.size())
        return headings;
    // A star stands for an unknown number of columns, so equal counts would prove nothing about
    // which item belongs to which column.
    for (const QString& item : items)
        if (item == "*" || item.endsWith(".*"))
            return headings;
    // Anchored at both ends, so "COUNT(*) AS N" or "COUNT(*) + 1" is not taken for a plain row
    // count.
    static const QRegularExpression countAll("^COUNT\\s*\\(\\s*\\*\\s*\\)$",
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression counted("^Count Of .+?(_[0-9]+)?$");
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QRegularExpressionMatch name = counted.match(engineNames[i]);
        // Both the typed item and the engine's name must fit. COUNT(*) named "Count Of AID_1"
        // becomes "Anzahl_1", while COUNT(AID) keeps "Anzahl von AID".
        if (countAll.match(items[i]).hasMatch() && name.hasMatch())
            headings[i] = "Anzahl" + name.captured(1);
    }
    return headings;
}
