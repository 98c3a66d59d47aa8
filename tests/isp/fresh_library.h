// A private copy of libtrelviisp.so, loaded as a host would load it: its own
// process-wide state, just initialised, and its exports resolved by name.
// Each test that needs the state of a library just loaded takes one.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "trelviisp/isp_api.h"

class FreshLibrary {
 public:
  FreshLibrary() {
    // mkdtemp replaces the trailing XXXXXX in place, so each instance gets its own directory and
    // path; dlopen of a path already loaded would hand back that library's handle and its existing
    // state instead of a new copy.
    std::string dir_template = (std::filesystem::temp_directory_path() / "trelviisp-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path dir = dir_template;
    const std::filesystem::path path = dir / "libtrelviisp.so";
    std::filesystem::copy_file(TRELVIISP_LIBRARY_PATH, path);
    // RTLD_NOW resolves all the copy's symbols now, so an unresolved one fails here; RTLD_LOCAL
    // keeps its symbols from binding other loaded copies.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The loaded copy stays mapped; nothing is left behind even if a test aborts.
    std::error_code ignored;
    // Removed before the null check, so a failed dlopen also leaves no directory; the error_code
    // overload reports instead of throwing.
    std::filesystem::remove_all(dir, ignored);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    // Each export is looked up by name, and the first one missing throws with its name.
    Resolve(SetIspOption, "Trelvi_SetIspOption");
    Resolve(GetIspOption, "Trelvi_GetIspOption");
    Resolve(IspGetOptPrograss, "Trelvi_IspGetOptPrograss");
    Resolve(StopOp, "Trelvi_StopOp");
    Resolve(CloseDevice, "Trelvi_CloseDevice");
    Resolve(EnumDevices, "Trelvi_EnumDevices");
    Resolve(FlashProgramB, "Trelvi_FlashProgramB");
    Resolve(FlashVerifyB, "Trelvi_FlashVerifyB");
    Resolve(IspEnd, "Trelvi_IspEnd");
    Resolve(ReadConfig, "TrelviIsp_ReadConfig");
    Resolve(IspRemoveProtect, "Trelvi_IspRemoveProtect");
    Resolve(GetIspCodeProtect, "Trelvi_GetIspCodeProtect");
    Resolve(GetIspDeviceInfor, "Trelvi_GetIspDeviceInfor");
    Resolve(IspSumilat, "Trelvi_IspSumilat");
    Resolve(GetSeiralPortIndex, "Trelvi_GetSeiralPortIndex");
    Resolve(SetPortLEDIO, "Trelvi_SetPortLEDIO");
    Resolve(WriteDataFlash, "Trelvi_WriteDataFlash");
    Resolve(ReadDataFlash, "Trelvi_ReadDataFlash");
    Resolve(ReadOTP, "Trelvi_ReadOTP");
    Resolve(WriteOTP, "Trelvi_WriteOTP");
  }
  // Only an opened copy is closed; the resolved pointers must not be called after this.
  ~FreshLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Copying is deleted so that one handle is never closed twice.
  FreshLibrary(const FreshLibrary&) = delete;
  FreshLibrary& operator=(const FreshLibrary&) = delete;

  // Typed from the header's declarations, so calls check their arguments against the declared
  // signatures; each stays nullptr until Resolve fills it.
  decltype(&Trelvi_SetIspOption) SetIspOption = nullptr;
  decltype(&Trelvi_GetIspOption) GetIspOption = nullptr;
  decltype(&Trelvi_IspGetOptPrograss) IspGetOptPrograss = nullptr;
  decltype(&Trelvi_StopOp) StopOp = nullptr;
  decltype(&Trelvi_CloseDevice) CloseDevice = nullptr;
  decltype(&Trelvi_EnumDevices) EnumDevices = nullptr;
  decltype(&Trelvi_FlashProgramB) FlashProgramB = nullptr;
  decltype(&Trelvi_FlashVerifyB) FlashVerifyB = nullptr;
  decltype(&Trelvi_IspEnd) IspEnd = nullptr;
  decltype(&TrelviIsp_ReadConfig) ReadConfig = nullptr;
  decltype(&Trelvi_IspRemoveProtect) IspRemoveProtect = nullptr;
  decltype(&Trelvi_GetIspCodeProtect) GetIspCodeProtect = nullptr;
  decltype(&Trelvi_GetIspDeviceInfor) GetIspDeviceInfor = nullptr;
  decltype(&Trelvi_IspSumilat) IspSumilat = nullptr;
  decltype(&Trelvi_GetSeiralPortIndex) GetSeiralPortIndex = nullptr;
  decltype(&Trelvi_SetPortLEDIO) SetPortLEDIO = nullptr;
  decltype(&Trelvi_WriteDataFlash) WriteDataFlash = nullptr;
  decltype(&Trelvi_ReadDataFlash) ReadDataFlash = nullptr;
  decltype(&Trelvi_ReadOTP) ReadOTP = nullptr;
  decltype(&Trelvi_WriteOTP) WriteOTP = nullptr;

 private:
  template <typename F>
  void Resolve(F& function, const char* name) {
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    // The bits of dlsym's object pointer are copied into the function pointer, since casting
    // between void* and a function pointer is only conditionally supported in C++.
    std::memcpy(&function, &symbol, sizeof function);
  }

  // Stays null when dlopen fails; the destructor checks it.
  void* handle_ = nullptr;
};
