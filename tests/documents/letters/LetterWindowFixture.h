// Fixture of the tests of the letter windows: an open address book with a
// template folder of its own (the built-in templates unpacked into it), the
// letter record, and helpers that drive the template chooser and read the
// editor's text.
#pragma once

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/KVBrief.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/letters/window/fWPTextFormularsammlung.h"
#include "platform/ui/wp/Document.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/Progini.h"
#include "tests/app/EditBookFixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>

namespace kvx::test {

class LetterWindowTest : public EditBookTest {
public:
    void SetUp() override
    {
        EditBookTest::SetUp();
        KVBrief = std::make_unique<TKVBrief>();
        KVProg->FTemplateDir = QString::fromStdString(data.file("Formulare"));
        ASSERT_TRUE(ExtractDefaultTemplates());
        Formularkopf = false;
        WPTOptions = TWPTOptions{};
    }
    void TearDown() override
    {
        Formularkopf = false;
        KVBrief.reset();
        EditBookTest::TearDown();
    }
    QString Templates() const { return KVProg->TemplateDir() + "Dokumentvorlagen/"; }
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Runs the window on `aid` (template file, or a stored document) and
    // hands it to `body`, which answers how it closes.
    void RunWindow(int aid, int did, const QString& file, const std::function<void(TfrmWPDBText&)>& body,
                   bool single = false)
    {
        host.Expect("TfrmWPDBText", [&](QDialog& d) {
            body(As<TfrmWPDBText>(d));
            return int(QDialog::Rejected);
        });
        ShowWPDBText(nullptr, aid, did, single, file);
    }
    // A one-paragraph native text.
    static QByteArray NativeText(const QString& text)
    {
        wp::Document doc;
        doc.sections.front().body.push_back(wp::Block::Of(wp::Paragraph{{}, {}, {}, {wp::Inline::Run(text)}}));
        return wp::SaveNative(doc);
    }
    // The top-level node of the chooser with that text.
    static QTreeWidgetItem* Node(QTreeWidget& tree, const QString& text)
    {
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            if (tree.topLevelItem(i)->text(0) == text)
                return tree.topLevelItem(i);
        return nullptr;
    }
    // Chooses the top-level template `name` in the chooser.
    static ui::ScriptedDialogHost::Answer ChooseTemplate(const QString& name)
    {
        return [name](QDialog& d) {
            auto& c = As<TfrmWPTextFormularsammlung>(d);
            QTreeWidgetItem* node = Node(*c.tvFormu, name);
            EXPECT_NE(node, nullptr) << name.toStdString();
            if (!node)
                return int(QDialog::Rejected);
            c.tvFormu->setCurrentItem(node);
            EXPECT_TRUE(c.btOK->isEnabled());
            return int(QDialog::Accepted);
        };
    }
    // The body's text, paragraphs joined by "\n".
    static QString BodyText(const wp::RichEdit& editor)
    {
        return editor.Doc().PlainText().trimmed();
    }
};

} // namespace kvx::test
