/* Thread-local storage slots and thread detach over pthread keys.
 *
 * A slot is an index into a fixed table of pthread keys.  Every key has the
 * same destructor: it runs on the ending thread for each slot that still
 * holds a value, and the first one to run on a thread calls every
 * registered library entry with DLL_THREAD_DETACH, once per thread, as the
 * Windows loader calls DllMain.  pthread clears a key's value before its
 * destructor runs, so the destructor puts the value back for the duration
 * of the calls (the library reads its block through TlsGetValue) and
 * clears it afterwards. */
#if !defined(_WIN32)

#include <pthread.h>

#include "os/vxos.h"

namespace {

const int kSlotCount = 64;
const int kLibraryCount = 16;

struct Slot {
    pthread_key_t key;
    bool used;
};

Slot slots[kSlotCount];
VxLibraryEntry libraries[kLibraryCount];
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;

/* Set once the libraries have seen this thread's detach. */
thread_local bool detachDelivered = false;

void callThreadDetach(void)
{
    VxLibraryEntry entries[kLibraryCount];
    pthread_mutex_lock(&tableLock);
    for (int i = 0; i < kLibraryCount; ++i)
        entries[i] = libraries[i];
    pthread_mutex_unlock(&tableLock);
    for (int i = 0; i < kLibraryCount; ++i)
        if (entries[i])
            entries[i](nullptr, DLL_THREAD_DETACH, nullptr);
}

template <int N>
void slotDestructor(void* value)
{
    if (detachDelivered)
        return;                        /* the value is already dropped */
    detachDelivered = true;
    pthread_setspecific(slots[N].key, value);
    callThreadDetach();
    pthread_setspecific(slots[N].key, nullptr);
}

typedef void (*Destructor)(void*);

template <int... I>
struct DestructorTable {
    static constexpr Destructor table[sizeof...(I)] = {&slotDestructor<I>...};
};
template <int... I>
constexpr Destructor DestructorTable<I...>::table[sizeof...(I)];

template <int N, int... I>
struct MakeTable : MakeTable<N - 1, N - 1, I...> {};
template <int... I>
struct MakeTable<0, I...> {
    typedef DestructorTable<I...> type;
};

const Destructor* destructors = MakeTable<kSlotCount>::type::table;

bool validSlot(DWORD slot)
{
    return slot < (DWORD)kSlotCount && slots[slot].used;
}

} // namespace

VXOS_API DWORD TlsAlloc(void)
{
    DWORD result = TLS_OUT_OF_INDEXES;
    pthread_mutex_lock(&tableLock);
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots[i].used)
            continue;
        if (pthread_key_create(&slots[i].key, destructors[i]) == 0) {
            slots[i].used = true;
            result = (DWORD)i;
        }
        break;
    }
    pthread_mutex_unlock(&tableLock);
    return result;
}

VXOS_API LPVOID TlsGetValue(DWORD slot)
{
    if (!validSlot(slot))
        return nullptr;
    return pthread_getspecific(slots[slot].key);
}

VXOS_API BOOL TlsSetValue(DWORD slot, LPVOID value)
{
    if (!validSlot(slot))
        return FALSE;
    return pthread_setspecific(slots[slot].key, value) == 0 ? TRUE : FALSE;
}

VXOS_API BOOL TlsFree(DWORD slot)
{
    BOOL done = FALSE;
    pthread_mutex_lock(&tableLock);
    if (slot < (DWORD)kSlotCount && slots[slot].used) {
        pthread_key_delete(slots[slot].key);
        slots[slot].used = false;
        done = TRUE;
    }
    pthread_mutex_unlock(&tableLock);
    return done;
}

VXOS_API void vxosRegisterLibrary(VxLibraryEntry entry)
{
    if (!entry)
        return;
    pthread_mutex_lock(&tableLock);
    int freeIndex = -1;
    bool present = false;
    for (int i = 0; i < kLibraryCount; ++i) {
        if (libraries[i] == entry)
            present = true;
        else if (!libraries[i] && freeIndex < 0)
            freeIndex = i;
    }
    if (!present && freeIndex >= 0)
        libraries[freeIndex] = entry;
    pthread_mutex_unlock(&tableLock);
}

VXOS_API void vxosUnregisterLibrary(VxLibraryEntry entry)
{
    pthread_mutex_lock(&tableLock);
    for (int i = 0; i < kLibraryCount; ++i)
        if (libraries[i] == entry)
            libraries[i] = nullptr;
    pthread_mutex_unlock(&tableLock);
}

#endif
