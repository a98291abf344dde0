// Image PDF writer.
#include "platform/ui/imaging/ImagePdf.h"

#include "platform/ui/imaging/TiffPages.h"
#include "platform/ui/system/FolderFiles.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>

namespace ui {

namespace {

// A4 in points of 1/72 inch, the unit of PDF page coordinates.
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

// A PDF text string: "(" + escaped Latin-1 + ")", or UTF-16 with its mark.
QByteArray PdfString(const QString& text)
{
    bool latin1 = true;
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            latin1 = false;
    QByteArray out = "(";
    if (latin1) {
        for (char c : text.toLatin1()) {
            // An unescaped bracket or backslash would end or alter the string.
            if (c == '(' || c == ')' || c == '\\')
                out += '\\';
            out += c;
        }
    } else {
        // High byte first, as the mark FE FF announces. The length is given because the literal is
        // bytes, not text.
        QByteArray utf16("\xFE\xFF", 2);
        for (QChar c : text) {
            utf16 += static_cast<char>(c.unicode() >> 8);
            utf16 += static_cast<char>(c.unicode() & 0xFF);
        }
        // Escaping works on the bytes, not the characters: U+0128 has the low byte 0x28, which is
        // an opening bracket to a PDF reader.
        for (char c : utf16) {
            if (c == '(' || c == ')' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + ")";
}

// Collects the file in memory and notes where each object starts. Object numbers count from 1 in
// order of Begin and Reserve. Offsets are positions in `data`, so nothing may be inserted before
// an object already begun, and each object must be ended before the next begins.
struct PdfOut {
    QByteArray data;
    std::vector<qint64> offsets; // per object number - 1

    int Begin()
    {
        offsets.push_back(data.size());
        const int n = static_cast<int>(offsets.size());
        data += QByteArray::number(n) + " 0 obj\n";
        return n;
    }
    void End() { data += "\nendobj\n"; }
    // Reserves an object number whose body comes later.
    int Reserve()
    {
        // -1 marks a missing body. BeginReserved must replace it before the cross-reference table
        // is written, which prints the offsets as they stand.
        offsets.push_back(-1);
        return static_cast<int>(offsets.size());
    }
    void BeginReserved(int n)
    {
        offsets[static_cast<size_t>(n - 1)] = data.size();
        data += QByteArray::number(n) + " 0 obj\n";
    }
};


} // namespace

bool WriteImagePdf(const QString& path, const std::vector<QImage>& pages, const QString& creator, QString& error)
{
    if (pages.empty()) {
        error = "Keine Seiten vorhanden";
        return false;
    }
    PdfOut pdf;
    // The second line is a comment of bytes above 127, the usual sign to other programs that the
    // file is binary.
    pdf.data = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // Both numbers are needed early: each page names its parent, while the list of pages is
    // complete only after the loop. The catalog becomes object 1 and the page tree 2; the first
    // page then takes 3, 4 and 5 for image, content and page.
    const int catalog = pdf.Reserve();
    const int pagesObj = pdf.Reserve();
    std::vector<int> pageObjs;
    for (const QImage& page : pages) {
        // The image XObject.
        QByteArray stream;
        QByteArray dict;
        if (IsMonoImage(page)) {
            stream = EncodeG4(page);
            // /K -1 selects Group 4 coding. The width must be given, as a decoder otherwise
            // assumes 1728 columns.
            dict = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                   "/Columns " + QByteArray::number(page.width()) + " /Rows " + QByteArray::number(page.height()) +
                   " >>";
        } else {
            const bool gray = page.isGrayscale();
            // The pixel format decides how many components the JPEG has, and it must agree with
            // the colour space named below.
            const QImage img = page.convertToFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
            QBuffer buffer(&stream);
            buffer.open(QIODevice::WriteOnly);
            if (!img.save(&buffer, "JPG", 85))
                stream.clear();
            dict = QByteArray("/ColorSpace ") + (gray ? "/DeviceGray" : "/DeviceRGB") +
                   " /BitsPerComponent 8 /Filter /DCTDecode";
        }
        // Catches a failure of either coder. Nothing has been written to `path` at this point, so
        // returning is enough.
        if (stream.isEmpty()) {
            error = "Eine Seite kann nicht kodiert werden";
            return false;
        }
        const int image = pdf.Begin();
        // /Length counts the stream's bytes alone, not the line break before endstream.
        pdf.data += "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(page.width()) + " /Height " +
                    QByteArray::number(page.height()) + " " + dict + " /Length " +
                    QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
        pdf.End();
        // Fit into A4, centred.
        const double scale = std::min(kA4Width / page.width(), kA4Height / page.height());
        const double w = page.width() * scale, h = page.height() * scale;
        const double x = (kA4Width - w) / 2, y = (kA4Height - h) / 2;
        // An image is drawn into the unit square, so the matrix scales that square to w by h and
        // moves it to x, y. q and Q keep the change local.
        const QByteArray content = "q " + QByteArray::number(w, 'f', 2) + " 0 0 " + QByteArray::number(h, 'f', 2) +
                                   " " + QByteArray::number(x, 'f', 2) + " " + QByteArray::number(y, 'f', 2) +
                                   " cm /Im0 Do Q";
        const int contents = pdf.Begin();
        pdf.data += "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        pdf.End();
        const int pageObj = pdf.Begin();
        pdf.data += "<< /Type /Page /Parent " + QByteArray::number(pagesObj) + " 0 R /MediaBox [0 0 " +
                    QByteArray::number(kA4Width, 'f', 2) + " " + QByteArray::number(kA4Height, 'f', 2) +
                    "] /Resources << /XObject << /Im0 " + QByteArray::number(image) +
                    " 0 R >> >> /Contents " + QByteArray::number(contents) + " 0 R >>";
        pdf.End();
        pageObjs.push_back(pageObj);
    }
    pdf.BeginReserved(pagesObj);
    pdf.data += "<< /Type /Pages /Count " + QByteArray::number(static_cast<int>(pageObjs.size())) + " /Kids [";
    // Their order here is the page order of the document.
    for (int p : pageObjs)
        pdf.data += QByteArray::number(p) + " 0 R ";
    pdf.data += "] >>";
    pdf.End();
    pdf.BeginReserved(catalog);
    pdf.data += "<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R >>";
    pdf.End();
    const int info = pdf.Begin();
    pdf.data += "<< /Creator " + PdfString(creator) + " /Producer " + PdfString(creator) + " >>";
    pdf.End();
    const qint64 xref = pdf.data.size();
    // The count is one higher than the number of objects because entry 0, the head of the free
    // list, belongs to the table.
    pdf.data += "xref\n0 " + QByteArray::number(static_cast<int>(pdf.offsets.size()) + 1) + "\n0000000000 65535 f \n";
    for (qint64 off : pdf.offsets)
        pdf.data += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // Readers compute an entry's place from a fixed size of 20 bytes, so the ten digits and the
    // blank before the line break must stay.
    pdf.data += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(pdf.offsets.size()) + 1) + " /Root " +
                QByteArray::number(catalog) + " 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n" +
                QByteArray::number(xref) + "\n%%EOF\n";

    ui::ReplacingSaveFile out(path);
    // The steps run in order and stop at the first failure, so commit is reached only when every
    // byte was accepted.
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf.data) != pdf.data.size() || !out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

} // namespace ui
