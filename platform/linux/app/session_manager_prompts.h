/*
 * The session manager's prompts made of the application's windows: the
 * connection-progress window (ConnectionWindowController), the certificate
 * prompt (OruCertificateExceptionWindowController), the credentials prompt
 * (CredentialsWindowController) and message boxes, each made on the GUI
 * thread through OruGui_Invoke / OruGui_Ask while the connection queue
 * waits. The session window is made by the opener installed with
 * SetSessionWindowOpener; without one no session window can open and the
 * attempt fails.
 *
 * Threads: the Ask/Show calls come from the connection queue; the cancel
 * action of the progress window runs on the GUI thread.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/linux/app/connect_window.h"
#include "platform/linux/app/session_manager.h"

namespace quor::app
{

class OruSessionWindowPrompts : public OruSessionPrompts, public ConnectionWindowControllerDelegate
{
public:
    using WindowOpener = std::function<void*(OruSessionManager*, OruSessionEntry*)>;
    using WindowReleaser = std::function<void(void*)>;

    OruSessionWindowPrompts() = default;
    ~OruSessionWindowPrompts() override = default;

    /* The session window's maker and releaser (GUI thread). */
    void SetSessionWindowOpener(WindowOpener opener, WindowReleaser releaser);
    void SetManager(OruSessionManager* manager) { manager_ = manager; }

    void ShowProgress(OruSessionManager* manager, SessionConnectionContext* context) override;
    void CloseProgress(SessionConnectionContext* context) override;
    int AskCertificate(SessionConnectionContext* context, OruCert* cert, const char* host,
                       bool changed) override;
    int AskMessage(const char* key, uint32_t type) override;
    OruCredentialsAnswer AskCredentials(SessionConnectionContext* context) override;
    void PostError(const char* statusText) override;
    void* OpenSessionWindow(OruSessionEntry* entry) override;
    void ReleaseSessionWindow(void* window) override;

    void OnConnectionCancelled(SessionConnectionContext* context) override;

private:
    OruSessionManager* manager_ = nullptr;
    WindowOpener opener_;
    WindowReleaser releaser_;
    /* The progress windows by attempt (GUI thread only). */
    std::map<SessionConnectionContext*, ConnectionWindowController*> progress_;
};

} // namespace quor::app
