// Modal dialogs built from dialog resources, and objects for their edit and
// radio-button controls. A control object names its control by id; the
// dialog hands it the control's handle when the dialog opens and takes it
// back when the dialog closes.
#pragma once

#include <string>
#include <vector>

#include "app/framework/window.h"

class TControl;

class TDialog : public TWindow {
public:
    TDialog(TWindow* parent, const char* resourceName);

    // Shows the dialog and returns when it ends, with the value it ended
    // with (IDOK for OK); -1 when the dialog cannot be shown.
    int Execute();

    // Binds the control objects to their controls.
    void SetupWindow() override;
    // Ends the dialog with `retVal`.
    void CloseWindow(int retVal) override;
    bool EvCommand(unsigned id) override;

    void CmOk();
    void CmCancel();

    // Called by each control object made as a child of this dialog.
    void AddControl(TControl* control) { controls_.push_back(control); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    std::string resource_;
    std::vector<TControl*> controls_;
};

class TControl : public TWindow {
public:
    TControl(TDialog* parent, int id);
    int GetId() const { return id_; }

private:
    int id_;
};

class TEdit : public TControl {
public:
    using TControl::TControl;
    void SetText(const char* text);
    int GetTextLength() const;
    // Copies at most `size - 1` characters and the terminator.
    int GetText(char* buffer, int size) const;
};

class TRadioButton : public TControl {
public:
    using TControl::TControl;
    void Check();
    // BST_CHECKED (1) or BST_UNCHECKED (0), as BM_GETCHECK answers.
    int GetCheck() const;
};
