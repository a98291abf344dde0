// The image menu.
#include "documents/letters/window/WPImageMenu.h"

#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QMenu>

// Fills the menu with eight entries that share one handler and differ only by their tag. The
// handler asks the editor for its selected picture at the moment of the click and does nothing
// without one. The position, layer and rotation entries change the picture and end in a reformat.
// The handler keeps a reference to the editor, so the editor must live as long as the menu can be
// used.
void FillImageMenu(QMenu& menu, wp::RichEdit& editor, QWidget* owner)
{
    static const char* const captions[] = {
        "Bildposition: als Zeichen im Text",
        "Bildposition: im Absatz - Umbruch automatisch",
        "Bildposition: im Absatz - Umbruch rechts und links",
        "Bildposition: fest auf Seite - kein Umbruch",
        "Bildposition: fest auf Seite - Umbruch rechts und links",
        "Bild unter Text",
        "Bild 90 Grad drehen",
        "Bild speichern unter...",
    };
    for (int tag = 1; tag <= 8; ++tag) {
        QAction* a = menu.addAction(captions[tag - 1]);
        a->setData(tag);
        QObject::connect(a, &QAction::triggered, &menu, [&editor, owner, tag] {
            wp::EditorCore& core = editor.Core();
            const wp::Picture* picture = core.SelectedPicture();
            if (!picture)
                return;
            // Tags 1 to 5 double as the core's position numbers, so these captions must keep their
            // order.
            if (tag <= 5) {
                core.SetPicturePosition(tag);
            } else if (tag == 6) {
                core.TogglePictureUnderText();
            } else if (tag == 7) {
                core.RotatePicture();
            } else {
                const QString ext = picture->ext;
                ui::FileChooserOptions o;
                o.filter = ext + " Datei|*." + ext;
                o.defaultSuffix = ext;
                o.overwritePrompt = true;
                const QString file = ui::ChooseSaveFile(owner, o);
                if (!file.isEmpty() && !core.SavePictureAs(file))
                    ui::ShowPlainMessage("Das Bild konnte nicht gespeichert werden.", owner);
                // Saving leaves the layout as it is, so the reformat is skipped.
                return;
            }
            editor.Reformat();
        });
    }
}
