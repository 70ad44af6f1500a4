// The default render endpoint's volume through Core Audio. Every call
// initialises COM on its thread (apartment-threaded), reaches the endpoint's
// IAudioEndpointVolume, runs its step, releases every interface and
// uninitialises COM once before it returns, on every path.
#include "platform/audio.h"

#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>

#include <functional>

namespace platform::audio {
namespace {

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  void Reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
};

// The code a failed step is logged with: the call's own result, or
// E_NOINTERFACE for a call that succeeded without giving the object.
std::int32_t FailureCode(HRESULT hr) { return static_cast<std::int32_t>(FAILED(hr) ? hr : E_NOINTERFACE); }

Reach WithEndpointVolume(const std::function<void(IAudioEndpointVolume&)>& step) {
  const HRESULT init = CoInitialize(nullptr);
  Reach reach;
  {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator.p));
    ComPtr<IMMDevice> device;
    ComPtr<IAudioEndpointVolume> volume;
    if (FAILED(hr) || enumerator.p == nullptr) {
      reach = {Step::CreateEnumerator, FailureCode(hr)};
    } else {
      hr = enumerator.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p);
      enumerator.Reset();
      if (FAILED(hr) || device.p == nullptr) {
        reach = {Step::DefaultEndpoint, FailureCode(hr)};
      } else {
        hr = device.p->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr,
                                reinterpret_cast<void**>(&volume.p));
        device.Reset();
        if (FAILED(hr) || volume.p == nullptr) {
          reach = {Step::ActivateVolume, FailureCode(hr)};
        } else {
          step(*volume.p);
        }
      }
    }
  }
  // Only a successful initialisation (S_OK, or S_FALSE when the thread had
  // one already) is balanced; uninitialising after a refused one would undo
  // someone else's.
  if (SUCCEEDED(init)) CoUninitialize();
  return reach;
}

}  // namespace

Reach Unmute(bool& wasMuted) {
  return WithEndpointVolume([&](IAudioEndpointVolume& volume) {
    BOOL muted = FALSE;
    volume.GetMute(&muted);
    wasMuted = muted != FALSE;
    if (wasMuted) volume.SetMute(FALSE, nullptr);
  });
}

Reach ReadVolumeScalar(float& level) {
  return WithEndpointVolume([&](IAudioEndpointVolume& volume) {
    float read = 0;
    volume.GetMasterVolumeLevelScalar(&read);
    level = read;
  });
}

Reach SetVolumeScalar(float level, VolumeBefore& before, std::int32_t& setHr) {
  setHr = 0;
  return WithEndpointVolume([&](IAudioEndpointVolume& volume) {
    volume.GetMasterVolumeLevel(&before.decibels);
    volume.GetMasterVolumeLevelScalar(&before.scalar);
    setHr = static_cast<std::int32_t>(volume.SetMasterVolumeLevelScalar(level, nullptr));
  });
}

}  // namespace platform::audio
