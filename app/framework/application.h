// The application object: it builds the main window, shows it and runs the
// message loop until the main window is gone. The start-up (WinMain) records
// the instance handle and the show command, then calls OwlMain, which the
// program defines.
#pragma once

#include <memory>
#include <string>

#include "app/framework/window.h"

int OwlMain(int argc, char* argv[]);

class TApplication {
public:
    explicit TApplication(const char* name = nullptr);
    virtual ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The show command the system asked for, kept by the start-up.
    static void InitCmdShow(int cmdShow);

    // Builds the main window, shows it with nCmdShow and runs the message
    // loop; returns the loop's exit code, or -1 when the window cannot be made.
    int Run();

    // Takes the main window; when it is destroyed the message loop ends.
    void SetMainWindow(std::unique_ptr<TWindow> window);
    TWindow* GetMainWindow() const { return mainWindow_.get(); }

    int nCmdShow;

protected:
    // Builds the main window; by default an empty frame named after the application.
    virtual void InitMainWindow();
    virtual int MessageLoop();

private:
    std::string name_;
    std::unique_ptr<TWindow> mainWindow_;
};
