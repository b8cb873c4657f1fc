/*
 * The password manager (password_manager.h).
 */
#include "platform/linux/app/password_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <libsecret/secret.h>

#include "core/app.h"
#include "utils/callback.h"
#include "utils/file.h"
#include "utils/log_macros.h"
#include "utils/secret.h"

#define TAG "OruPasswordManager"

namespace
{

/* Items match on the two attributes only, so that any tool that looks up
 * service and account finds the item. */
const SecretSchema kSchema = {"net.ostrivo.quororu.MasterPassword",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

/* Looks the item up: the stored text (secret_password_free), or NULL with
 * *error set on a keyring failure. */
gchar* LookupItem(GError** error)
{
    return secret_password_lookup_sync(&kSchema, nullptr, error, "service",
                                       ORU_PASSWORD_MANAGER_SERVICE, "account",
                                       ORU_PASSWORD_MANAGER_ACCOUNT, nullptr);
}

void LogKeyringError(const GError* error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        ORU_WLOG_ERR(TAG, "keychain auth failed: %d", error->code);
    else
        ORU_WLOG_ERR(TAG, "keychain error: %d", error->code);
    ORU_WLOG_DBG(TAG, "%s", error->message ? error->message : "");
}

bool KeyFileExists()
{
    OruApp* app = OruApp_Get();
    const char* path = app ? OruApp_GetVaultKeyFile(app) : nullptr;
    const bool exists = path && OruFile_Exists(path);
    OruApp_Release();
    return exists;
}

} // namespace

char* OruCredStore_GetMasterPassword(OruCredStore* /*store*/, void* /*context*/)
{
    GError* error = nullptr;
    gchar* stored = LookupItem(&error);
    if (error)
    {
        LogKeyringError(error);
        g_error_free(error);
        return nullptr;
    }
    if (!stored)
    {
        ORU_WLOG_DBG(TAG, "no master password in the keyring");
        return nullptr;
    }
    char* copy = strdup(stored);
    secret_password_free(stored);
    return copy;
}

BOOL OruCredStore_SetMasterPassword(OruCredStore* /*store*/, const char* password,
                                    void* /*context*/)
{
    if (!password || !*password)
        return FALSE;
    GError* error = nullptr;
    gchar* stored = LookupItem(&error);
    if (error)
    {
        LogKeyringError(error);
        g_error_free(error);
        return FALSE;
    }
    if (stored)
    {
        /* The item stays; the vault must not go on with a password that is
         * stored nowhere. */
        secret_password_free(stored);
        ORU_WLOG_WARN(TAG, "attempted to rewrite master password");
        return FALSE;
    }
    const gboolean added = secret_password_store_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, ORU_PASSWORD_MANAGER_SERVICE, password, nullptr,
        &error, "service", ORU_PASSWORD_MANAGER_SERVICE, "account", ORU_PASSWORD_MANAGER_ACCOUNT,
        nullptr);
    if (!added || error)
    {
        if (error)
        {
            LogKeyringError(error);
            g_error_free(error);
        }
        return FALSE;
    }
    return TRUE;
}

bool OruPasswordManager_SecretServiceAnswers()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
    {
        ORU_WLOG_DBG(TAG, "no session bus: %s", error && error->message ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    /* GLib's shared session bus would otherwise end the process with
     * SIGTERM when the bus goes away; the application ends through its own
     * tear-down. */
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    gchar* stored = LookupItem(&error);
    if (stored)
        secret_password_free(stored);
    if (error)
    {
        ORU_WLOG_DBG(TAG, "no Secret Service: %s", error->message ? error->message : "");
        g_error_free(error);
        /* Nothing is kept of a service that did not answer. */
        secret_service_disconnect();
        return false;
    }
    return true;
}

namespace
{
std::atomic<OruPasswordManager*> gSharedManager{nullptr};
}

OruPasswordManager& OruPasswordManager::sharedInstance()
{
    /* Never freed: the process ends with quick_exit after the tear-down. */
    static OruPasswordManager* instance = []
    {
        auto* made = new OruPasswordManager();
        gSharedManager.store(made);
        return made;
    }();
    return *instance;
}

void OruPasswordManager::releaseSharedCredStore()
{
    if (OruPasswordManager* shared = gSharedManager.load())
        shared->setCredStore(nullptr);
}

OruPasswordManager::OruPasswordManager() { setCredStore(OruCredStore_Get()); }

OruPasswordManager::~OruPasswordManager() { setCredStore(nullptr); }

void OruPasswordManager::setCredStore(OruCredStore* store)
{
    /* Probed before the lock: the look-up may wait on D-Bus. */
    const bool keyring = store && !KeyFileExists() && OruPasswordManager_SecretServiceAnswers();
    OruCredStore* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        old = credStore_;
        credStore_ = store;
        secretService_ = false;
        if (store && keyring)
        {
            secretService_ =
                OruCredStore_RegisterCallback(store, "GetMasterPassword",
                                              OruCallback_Proc(&OruCredStore_GetMasterPassword),
                                              nullptr) == 1 &&
                OruCredStore_RegisterCallback(store, "SetMasterPassword",
                                              OruCallback_Proc(&OruCredStore_SetMasterPassword),
                                              nullptr) == 1;
        }
    }
    if (old)
        OruCredStore_Release();
}

OruCredStore* OruPasswordManager::credStore()
{
    std::lock_guard<std::mutex> guard(lock_);
    return credStore_;
}

bool OruPasswordManager::usesSecretService()
{
    std::lock_guard<std::mutex> guard(lock_);
    return secretService_;
}

bool OruPasswordManager::setKeyFileKey(const char* key)
{
    OruCredStore* store = borrow();
    if (!store)
        return false;
    const bool ok = OruCredStore_SetKeyFileKey(store, key) == 1;
    OruCredStore_Release();
    return ok;
}

OruCredStore* OruPasswordManager::borrow()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!credStore_)
        return nullptr;
    /* The vault is a counted singleton: while one is held, Get hands out
     * the same object with one more count. */
    return OruCredStore_Get();
}

bool OruPasswordManager::getPasswordForHost(const char* host, uint8_t type, const GUID* id,
                                            char** password)
{
    OruCredStore* store = borrow();
    if (!store)
        return false;
    OruCredStoreEntry* entry = OruCredStore_GetEntry(store, host, nullptr);
    const bool ok = entry && OruCredStoreEntry_GetPassword(store, entry, type, id, password) == 1;
    OruCredStore_Release();
    return ok;
}

bool OruPasswordManager::getLoginForId(const GUID* guid, uint8_t* type, char** username,
                                       char** password)
{
    OruCredStore* store = borrow();
    if (!store)
        return false;
    const bool ok = OruCredStore_GetSharedEntry(store, guid, nullptr, 0, nullptr, 0) != 0 &&
                    OruCredStore_GetLoginForId(store, guid, type, username, password) == 1;
    OruCredStore_Release();
    return ok;
}

bool OruPasswordManager::getLoginForHost(const char* host, uint8_t* type, char** username,
                                         char** password)
{
    OruCredStore* store = borrow();
    if (!store)
        return false;
    const bool ok = OruCredStore_GetLoginForHost(store, host, type, username, password) == 1;
    OruCredStore_Release();
    return ok;
}

bool OruPasswordManager::savePasswordForHost(const char* host, const char* username,
                                             const char* password, uint8_t type, bool autoLogin)
{
    OruCredStore* store = borrow();
    if (!store)
        return false;
    OruCredStoreEntry* entry = OruCredStore_AddEntry(store, host, nullptr);
    const bool ok =
        entry &&
        OruCredStoreEntry_SetData(store, entry, type, username, password, autoLogin ? 1 : 0) == 1 &&
        OruCredStore_Save(store) == 1;
    OruCredStore_Release();
    return ok;
}
