// CDefinitionTransfert: the modal dialog "DefTransfert" in which the operator
// confirms the source file, the target file and the target format, with the
// system's folder browser beside each path.
#pragma once

#include "app/framework/dialog.h"
#include "platform/platform.h"

class CDefinitionTransfert : public TDialog {
public:
    // `source` and `target` hold kMaxPath characters with the terminator;
    // the dialog writes them and `format` (0 DBF, 1 VEXA) back on OK and on
    // "Analyser", which ends the dialog with IDC_ANALYSER.
    CDefinitionTransfert(TWindow* parent, char* source, char* target, int* format);
    ~CDefinitionTransfert() override;

    // Opens on the caller's source, the DBF format and the DBF default target.
    void SetupWindow() override;
    bool EvCommand(unsigned id) override;

    void CmOk();
    void CmAnalyser();
    void CmFormatDbf();
    void CmFormatVexa();
    void CmParcourirDepart();
    void CmParcourirArrivee();

    // Shows the folder browser; on a folder with a file-system path, writes
    // the path into `buffer` and returns true.
    bool BrowseForFolder(char (&buffer)[platform::kMaxPath]);

private:
    // Sets `edit` to `folder` + separator + `fileName`, or tells the operator
    // that the result would be too long and leaves the edit as it was.
    void SetBrowsedPath(TEdit& edit, const char* folder, const char* fileName);
    // Copies an edit's text into a caller's path; false (after telling the
    // operator) when the text is longer than a path may be.
    bool ReadPath(const TEdit& edit, char* path);
    void TellPathTooLong();
    // Writes the paths and the format back; false when a path is too long.
    bool TakeChoices();

    char* source_;
    char* target_;
    int* format_;
    TEdit source_edit_;
    TEdit target_edit_;
    TRadioButton dbf_;
    TRadioButton vexa_;
};

// `folder` + separator + `fileName` into `out`, as the browser buttons build
// it (a drive root "C:\" gives "C:\\CLIENTS.DAT"); false, with `out` left
// untouched, when the result would exceed kMaxPath - 1 characters.
bool JoinBrowsedPath(const char* folder, const char* fileName, char (&out)[platform::kMaxPath]);
