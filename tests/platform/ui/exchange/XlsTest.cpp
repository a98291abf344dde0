// .xls files: what our BIFF8 writer stores comes back through FreeXL cell
// for cell, including texts beyond Latin-1, the shared string table split
// over CONTINUE records, and a file large enough to need DIFAT sectors.
#include "platform/ui/exchange/XlsReader.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(Xls, WrittenCellsReadBackThroughFreeXL)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("t.xls"));
    // Long texts (FreeXL reads up to 8191 characters a cell) and enough of
    // them that the shared string table runs over several records, some
    // strings split between two.
    const QString wide = QString::fromUtf8("Grüße 漢字 € ") + QString(8000, QChar(0x4E00));
    const QString narrow = QString(8000, 'x') + "ä";
    ui::XlsWriter w("Adressen");
    const QStringList header{"Nr", "Name", "Geburtsdatum", "Leer", "Text"};
    for (int c = 0; c < header.size(); ++c)
        w.SetText(0, c, header[c]);
    w.SetNumber(1, 0, 17);
    w.SetText(1, 1, "Müller");
    w.SetText(1, 2, "12.06.2024");
    w.SetText(1, 4, wide);
    w.SetNumber(2, 0, -2.5);
    w.SetText(2, 1, "Müller");   // shared string used twice
    w.SetText(2, 4, narrow);
    for (int row = 3; row < 400; ++row)
        w.SetText(row, 3, QString::fromUtf8(row % 2 ? "Straße %1 " : "漢字 %1 ").arg(row).repeated(row % 7 + 1));
    w.SetColumnWidth(1, 120);
    ASSERT_TRUE(w.SaveToFile(path)) << w.LastError.toStdString();

    ui::XlsReader r;
    ASSERT_TRUE(r.Open(path)) << r.LastError.toStdString();
    EXPECT_EQ(r.SheetNames(), QStringList{"Adressen"});
    ui::XlsGrid grid;
    EXPECT_FALSE(r.ReadSheet("adressen", &grid));   // names compare exactly
    EXPECT_TRUE(r.LastError.contains("adressen"));
    ASSERT_TRUE(r.ReadSheet("Adressen", &grid)) << r.LastError.toStdString();
    ASSERT_EQ(grid.RowCount(), 400);
    for (int row = 3; row < 400; ++row)
        ASSERT_EQ(grid.Cell(row, 3), QString::fromUtf8(row % 2 ? "Straße %1 " : "漢字 %1 ").arg(row).repeated(row % 7 + 1)) << row;
    ASSERT_EQ(grid.ColumnCount(), 5);
    EXPECT_EQ(grid.Rows[0], header);
    EXPECT_EQ(grid.Cell(1, 4).size(), wide.size());
    EXPECT_EQ(grid.Cell(2, 4).size(), narrow.size());
    EXPECT_EQ(grid.Rows[1], (QStringList{"17", "Müller", "12.06.2024", "", wide}));
    EXPECT_EQ(grid.Rows[2], (QStringList{"-2.5", "Müller", "", "", narrow}));
    EXPECT_EQ(grid.Cell(9, 9), "");
}

TEST(Xls, LargeSheetsAndRefusedInput)
{
    kvx::test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("gross.xls"));
    ui::XlsWriter w("Blatt");
    const int rows = 65536;   // the format's last row, more than 109 FAT sectors
    for (int row = 0; row < rows; ++row) {
        w.SetText(row, 0, QString("Zeile %1 ").arg(row) + QString(40, QChar('a' + row % 26)));
        w.SetNumber(row, 1, row);
        w.SetText(row, 2, QString("Ort %1 ").arg(row) + QString(40, QChar('A' + row % 26)));
    }
    ASSERT_GT(w.FileBytes().size(), 109 * 128 * 512);
    ASSERT_TRUE(w.SaveToFile(path));
    ui::XlsReader r;
    ASSERT_TRUE(r.Open(path)) << r.LastError.toStdString();
    ui::XlsGrid grid;
    ASSERT_TRUE(r.ReadSheet("Blatt", &grid));
    ASSERT_EQ(grid.RowCount(), rows);
    EXPECT_EQ(grid.Cell(rows - 1, 0), QString("Zeile %1 ").arg(rows - 1) + QString(40, QChar('a' + (rows - 1) % 26)));
    EXPECT_EQ(grid.Cell(rows - 1, 1), QString::number(rows - 1));
    EXPECT_EQ(grid.Cell(rows - 1, 2), QString("Ort %1 ").arg(rows - 1) + QString(40, QChar('A' + (rows - 1) % 26)));

    ui::XlsWriter tooLarge("Blatt");
    tooLarge.SetText(65536, 0, "zu weit");
    EXPECT_FALSE(tooLarge.SaveToFile(QString::fromStdString(dir.file("neu.xls"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("neu.xls"))));

    kvx::test::writeFile(dir.file("text.xls"), "Nr;Name\r\n1;Müller\r\n");
    for (const char* name : {"text.xls", "fehlt.xls"}) {
        ui::XlsReader bad;
        EXPECT_FALSE(bad.Open(QString::fromStdString(dir.file(name)))) << name;
        EXPECT_TRUE(bad.LastError.contains(name));
    }
}
