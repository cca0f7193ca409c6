/*
 * Implements TKelpASIO, a reference-counted wrapper that creates one ASIO driver object through
 * COM and forwards each ASIO operation to it. The constructor initializes COM, creates the driver
 * object and records itself in PSELF. The destructor undoes this in reverse: it clears PSELF only
 * if it still names this object, releases the driver, then uninitializes COM. CreateKelpASIO hands
 * the wrapper out only when a driver object was obtained; otherwise the wrapper's sole reference
 * is dropped and it is deleted.
 */
#include "KelpASIO.h"

// Set by each constructor and cleared only by the destructor of the wrapper it names.
std::atomic<TKelpASIO*> KelpASIO::PSELF{nullptr};

TKelpASIO::TKelpASIO(const vn_com::GUID& clsid, bool& okay) {
    // Called for every wrapper, even when creation later fails; the destructor always calls
    // CoUninitialize to match.
    vn_com::CoInitialize(nullptr);
    void* object = nullptr;
    // The class identifier doubles as the interface identifier.
    if (vn_com::succeeded(
            vn_com::CoCreateInstance(clsid, nullptr, vn_com::CLSCTX_INPROC_SERVER, clsid, &object)))
        asioDriverInterface = vn_com::ComPtr<IKelpASIOOriginalInterface>::adopt(
            static_cast<IKelpASIOOriginalInterface*>(object));
    // False when creation failed or gave no object; the wrapper still exists, and its operations
    // answer ASE_NOTPRESENT or empty text.
    okay = static_cast<bool>(asioDriverInterface);
    // Stored even when okay is false, so until that wrapper is destroyed PSELF names a wrapper
    // without a driver.
    KelpASIO::PSELF.store(this);
}

TKelpASIO::~TKelpASIO() {
    TKelpASIO* self = this;
    // The exchange clears PSELF only while it still holds this object, so destroying an older
    // wrapper after a newer one was created leaves the newer one in place.
    KelpASIO::PSELF.compare_exchange_strong(self, nullptr);
    // The driver object is released while COM is still initialized for this wrapper.
    asioDriverInterface.reset();
    vn_com::CoUninitialize();
}

vn_com::HRESULT TKelpASIO::QueryInterface(const vn_com::GUID& iid, void** object) {
    if (!object)
        return vn_com::E_POINTER;
    // Any identifier other than IID_IUnknown is refused, with the output cleared.
    if (iid != vn_com::IID_IUnknown) {
        *object = nullptr;
        return vn_com::E_NOINTERFACE;
    }
    // The returned pointer carries its own reference, as COM requires of QueryInterface.
    AddRef();
    *object = static_cast<IKelpASIO*>(this);
    return vn_com::S_OK;
}

std::uint32_t TKelpASIO::AddRef() {
    // Returns the count after the increment, e.g. 2 on the first AddRef of a new wrapper.
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t TKelpASIO::Release() {
    // acq_rel makes other threads' earlier uses visible before the delete on the final release; 0
    // means the object has been destroyed.
    const std::uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Each operation goes to this object's driver; without one it answers that
// no driver is present.

ASIOBool TKelpASIO::Init(std::uint32_t sysHandle) {
    return asioDriverInterface ? asioDriverInterface->Init(sysHandle) : KelpASIO::ASIOFalse;
}

// Without a driver the name becomes empty text; a null buffer is left untouched.
void TKelpASIO::GetDriverName(char* name) {
    if (asioDriverInterface)
        asioDriverInterface->GetDriverName(name);
    else if (name)
        name[0] = '\0';
}

std::int32_t TKelpASIO::GetDriverVersion() {
    // Without a driver the version reads 0.
    return asioDriverInterface ? asioDriverInterface->GetDriverVersion() : 0;
}

void TKelpASIO::GetErrorMessage(char* string) {
    if (asioDriverInterface)
        asioDriverInterface->GetErrorMessage(string);
    else if (string)
        string[0] = '\0';
}

ASIOError TKelpASIO::Start() {
    return asioDriverInterface ? asioDriverInterface->Start() : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::Stop() {
    return asioDriverInterface ? asioDriverInterface->Stop() : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) {
    return asioDriverInterface ? asioDriverInterface->GetChannels(numInputChannels, numOutputChannels)
                               : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) {
    return asioDriverInterface ? asioDriverInterface->GetLatencies(inputLatency, outputLatency)
                               : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                   std::int32_t* granularity) {
    return asioDriverInterface
               ? asioDriverInterface->GetBufferSize(minSize, maxSize, preferredSize, granularity)
               : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::CanSampleRate(ASIOSampleRate sampleRate) {
    return asioDriverInterface ? asioDriverInterface->CanSampleRate(sampleRate) : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetSampleRate(ASIOSampleRate* sampleRate) {
    return asioDriverInterface ? asioDriverInterface->GetSampleRate(sampleRate) : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::SetSampleRate(ASIOSampleRate sampleRate) {
    return asioDriverInterface ? asioDriverInterface->SetSampleRate(sampleRate) : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetClockSources(TASIOClockSource* clocks, std::int32_t* numSources) {
    return asioDriverInterface ? asioDriverInterface->GetClockSources(clocks, numSources)
                               : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::SetClockSource(std::int32_t reference) {
    return asioDriverInterface ? asioDriverInterface->SetClockSource(reference) : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetSamplePosition(TASIOSamples* sPos, TASIOTimeStamp* tStamp) {
    return asioDriverInterface ? asioDriverInterface->GetSamplePosition(sPos, tStamp)
                               : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::GetChannelInfo(TASIOChannelInfo* info) {
    return asioDriverInterface ? asioDriverInterface->GetChannelInfo(info) : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::CreateBuffers(TASIOBufferInfo* bufferInfos, std::int32_t numChannels,
                                   std::int32_t bufferSize, TASIOCallbacks* callbacks) {
    return asioDriverInterface
               ? asioDriverInterface->CreateBuffers(bufferInfos, numChannels, bufferSize, callbacks)
               : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::DisposeBuffers() {
    return asioDriverInterface ? asioDriverInterface->DisposeBuffers() : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::ControlPanel() {
    return asioDriverInterface ? asioDriverInterface->ControlPanel() : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::Future(std::int32_t selector, void* opt) {
    return asioDriverInterface ? asioDriverInterface->Future(selector, opt) : KelpASIO::ASE_NOTPRESENT;
}

ASIOError TKelpASIO::OutputReady() {
    return asioDriverInterface ? asioDriverInterface->OutputReady() : KelpASIO::ASE_NOTPRESENT;
}

bool KelpASIO::CreateKelpASIO(const vn_com::GUID& clsid, vn_com::ComPtr<IKelpASIO>& driver) {
    bool okay = false;
    // adopt takes over the single reference the constructor set up, so no AddRef is needed.
    auto access = vn_com::ComPtr<IKelpASIO>::adopt(new TKelpASIO(clsid, okay));
    // On failure driver is emptied and access, leaving scope, releases the wrapper's only
    // reference and deletes it; on success the reference moves into driver.
    driver = okay ? std::move(access) : vn_com::ComPtr<IKelpASIO>();
    return okay;
}
