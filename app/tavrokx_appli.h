// CTavroKXAppli: the application object of TavroKX.exe. Its main window is
// the maximised frame with the menu and the CFPrincipale client window.
#pragma once

#include "app/framework/application.h"

class CTavroKXAppli : public TApplication {
public:
    CTavroKXAppli() : TApplication(nullptr) {}

protected:
    void InitMainWindow() override;
};
