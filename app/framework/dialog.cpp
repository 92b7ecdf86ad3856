// Modal dialogs on DialogBoxParamA, and their control objects.
#include "app/framework/dialog.h"

TDialog::TDialog(TWindow* parent, const char* resourceName) : TWindow(parent), resource_(resourceName) {}

int TDialog::Execute()
{
    HWND owner = Parent() ? Parent()->GetHandle() : nullptr;
    return static_cast<int>(DialogBoxParamA(ModuleInstance(), resource_.c_str(), owner, DialogProc,
                                            reinterpret_cast<LPARAM>(this)));
}

void TDialog::SetupWindow()
{
    for (TControl* control : controls_)
        control->AttachHandle(GetDlgItem(GetHandle(), control->GetId()));
}

void TDialog::CloseWindow(int retVal)
{
    if (GetHandle())
        EndDialog(GetHandle(), retVal);
}

bool TDialog::EvCommand(unsigned id)
{
    static const TCommandEntry<TDialog> table[] = {
        {IDOK, &TDialog::CmOk},
        {IDCANCEL, &TDialog::CmCancel},
    };
    return DispatchCommand(this, table, id) || TWindow::EvCommand(id);
}

void TDialog::CmOk() { CloseWindow(IDOK); }

void TDialog::CmCancel() { CloseWindow(IDCANCEL); }

INT_PTR CALLBACK TDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TDialog* dialog = BoundObject<TDialog>(hwnd, msg, lParam);
    if (!dialog)
        return FALSE;
    switch (msg) {
    case WM_INITDIALOG:
        dialog->SetupWindow();
        return TRUE;  // focus on the first control
    case WM_COMMAND:
        // Buttons (BN_CLICKED is 0) and accelerators; not edit notifications.
        return HIWORD(wParam) <= 1 && dialog->EvCommand(LOWORD(wParam));
    case WM_NCDESTROY:
        for (TControl* control : dialog->controls_)
            control->AttachHandle(nullptr);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        dialog->AttachHandle(nullptr);
        return FALSE;
    default:
        return FALSE;
    }
}

TControl::TControl(TDialog* parent, int id) : TWindow(parent), id_(id) { parent->AddControl(this); }

void TEdit::SetText(const char* text) { SetWindowTextA(GetHandle(), text); }

int TEdit::GetTextLength() const { return GetWindowTextLengthA(GetHandle()); }

int TEdit::GetText(char* buffer, int size) const { return GetWindowTextA(GetHandle(), buffer, size); }

void TRadioButton::Check() { SendMessageA(GetHandle(), BM_SETCHECK, BST_CHECKED, 0); }

int TRadioButton::GetCheck() const
{
    return static_cast<int>(SendMessageA(GetHandle(), BM_GETCHECK, 0, 0));
}
