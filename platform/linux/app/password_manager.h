/*
 * The application's holder of the credential vault (auth/cred_store.h) and
 * the viewing side's login API over it.
 *
 * The vault's master password lives in the Secret Service when one answers
 * and the data folder has no vault key file yet: the manager then registers
 * its two handlers, which keep it in a keyring item with the attributes
 * service "QuorOru" and account "OruCredStoreKey" (label "QuorOru", default
 * collection). Otherwise the vault's key-file defaults stay, so one data
 * folder keeps one master-password store. An existing keyring item is never
 * overwritten.
 *
 * Threads: any thread. The held vault pointer sits behind a mutex that is
 * held only to read or replace it; each call takes its own vault reference
 * for the duration, so setCredStore(nullptr) at tear-down cannot free the
 * vault under a running call. The keyring handlers may block on D-Bus; they
 * run on the thread that uses the vault, never the GUI thread's waits.
 *
 * Results: the login API gives true on success; strings handed out are new
 * heap copies (passwords: free with OruSecret_FreeText).
 */
#pragma once

#include <cstdint>
#include <mutex>

#include <winpr/wtypes.h>

#include "auth/cred_store.h"

/* Attributes and label of the keyring item. */
#define ORU_PASSWORD_MANAGER_SERVICE "QuorOru"
#define ORU_PASSWORD_MANAGER_ACCOUNT "OruCredStoreKey"

/* The vault's handlers for the keyring. Get: a new copy of the stored
 * master password, or NULL (no item, no Secret Service, or a locked
 * keyring, logged). Set: TRUE when the item was added; FALSE when an item
 * exists already (logged as a warning, left unchanged) or the keyring
 * refuses. */
ORU_MUST_CHECK char* OruCredStore_GetMasterPassword(OruCredStore* store, void* context);
ORU_MUST_CHECK BOOL OruCredStore_SetMasterPassword(OruCredStore* store, const char* password,
                                                   void* context);

/* true when a Secret Service answers on the session bus (a look-up of the
 * item runs without a D-Bus error). */
bool OruPasswordManager_SecretServiceAnswers();

class OruPasswordManager
{
public:
    /* The single instance, made on first use (thread-safe), never freed. */
    static OruPasswordManager& sharedInstance();

    /* Lets the single instance go of its vault when it has been made (it is
     * not made here). The application does so at its tear-down; tests do so
     * between tests, whose application objects and vaults come and go. */
    static void releaseSharedCredStore();

    /* Takes the vault (OruCredStore_Get) and holds it. */
    OruPasswordManager();
    ~OruPasswordManager();
    OruPasswordManager(const OruPasswordManager&) = delete;
    OruPasswordManager& operator=(const OruPasswordManager&) = delete;

    /* Drops the vault held so far and keeps store (a reference the caller
     * hands over, or NULL). For a vault, registers the keyring handlers when
     * no vault key file exists and a Secret Service answers. */
    void setCredStore(OruCredStore* store);
    OruCredStore* credStore();
    /* Whether the keyring handlers are registered on the held vault. */
    bool usesSecretService();
    /* The key of the vault key file (the setting VaultKeyFileKey); false
     * when no vault is held or the key is not 32 characters. */
    bool setKeyFileKey(const char* key);

    /* The stored SRP password (type 1) or SRD password of the login id
     * (type 3) of host. */
    bool getPasswordForHost(const char* host, uint8_t type, const GUID* id, char** password);
    /* The shared entry of guid: its vault type, user name and password. */
    bool getLoginForId(const GUID* guid, uint8_t* type, char** username, char** password);
    /* The automatic login of host. */
    bool getLoginForHost(const char* host, uint8_t* type, char** username, char** password);
    /* Stores a login for host (adding its entry) and saves the vault. */
    bool savePasswordForHost(const char* host, const char* username, const char* password,
                             uint8_t type, bool autoLogin);

private:
    /* A counted reference to the held vault for one call; NULL when none
     * is held. Released with OruCredStore_Release. */
    OruCredStore* borrow();

    std::mutex lock_;
    OruCredStore* credStore_ = nullptr;
    bool secretService_ = false;
};
