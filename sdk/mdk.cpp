// The machine side of the machine development kit.
#include "mdk.h"

void CMDKMachineInterfaceEx::AddInput(char const* macname, bool stereo) {
    if (pImp)
        pImp->AddInput(macname, stereo);
}

void CMDKMachineInterfaceEx::DeleteInput(char const* macname) {
    if (pImp)
        pImp->DeleteInput(macname);
}

void CMDKMachineInterfaceEx::RenameInput(char const* macoldname, char const* macnewname) {
    if (pImp)
        pImp->RenameInput(macoldname, macnewname);
}

void CMDKMachineInterfaceEx::SetInputChannels(char const* macname, bool stereo) {
    if (pImp)
        pImp->SetInputChannels(macname, stereo);
}

void CMDKMachineInterfaceEx::Input(float* psamples, int numsamples, float amp) {
    if (pImp)
        pImp->Input(psamples, numsamples, amp);
}

// The implementation object belongs to the host.
CMDKMachineInterface::~CMDKMachineInterface() {}

void CMDKMachineInterface::Init(CMachineDataInput* const pi) {
    // The hand-shake: the host answers this reserved query with its implementation.
    CWaveLevel const* answer = pCB ? pCB->GetNearestWaveLevel(-1, -1) : nullptr;
    pImp = reinterpret_cast<CMDKImplementation*>(const_cast<CWaveLevel*>(answer));
    if (!pImp) {
        // A host without the kit: the machine works on its own samples only.
        MDKInit(pi);
        return;
    }
    pImp->pmi = this;
    if (CMDKMachineInterfaceEx* ex = GetEx()) {
        ex->pImp = pImp;
        pCB->SetMachineInterfaceEx(ex);
    }
    pImp->Init(pi);
}

bool CMDKMachineInterface::Work(float* psamples, int numsamples, int const mode) {
    if (!pImp)
        return MDKWork(psamples, numsamples, mode);
    return pImp->Work(psamples, numsamples, mode);
}

bool CMDKMachineInterface::WorkMonoToStereo(float* pin, float* pout, int numsamples, int const mode) {
    if (!pImp)
        return MDKWorkStereo(pout, numsamples, mode);
    return pImp->WorkMonoToStereo(pin, pout, numsamples, mode);
}

void CMDKMachineInterface::Save(CMachineDataOutput* const po) {
    if (!pImp) {
        MDKSave(po);
        return;
    }
    pImp->Save(po);
}

void CMDKMachineInterface::SetOutputMode(bool stereo) {
    if (pImp)
        pImp->SetOutputMode(stereo);
}
