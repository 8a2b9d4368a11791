// The class that the test library provides, as the tests and the library both see it.
#pragma once

#include "platform/Bstr.h"
#include "platform/Unknown.h"

struct ITestCalculator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
  // A BSTR allocated in the library, freed by the caller.
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;

 protected:
  ~ITestCalculator() = default;
};
MAV_DECLARE_UUID(ITestCalculator, 0x6A1D3F52, 0x0C7B, 0x4E19, 0x9B, 0x3E, 0x51, 0x7F, 0x2D, 0x80, 0xA4, 0xC6);

// {B47E0C91-5D2A-4F63-8C1E-0A9D6E3B7F24}
inline constexpr CLSID CLSID_TestCalculator = {
    0xB47E0C91, 0x5D2A, 0x4F63, {0x8C, 0x1E, 0x0A, 0x9D, 0x6E, 0x3B, 0x7F, 0x24}};
inline constexpr const char16_t* kTestCalculatorClsidText = u"{B47E0C91-5D2A-4F63-8C1E-0A9D6E3B7F24}";
