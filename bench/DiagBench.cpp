// The cost of one diagnostic line: formatting alone, and a whole video log write (open,
// append, close and the named mutex), in a private machine state root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/RegKey.h"
#include "platform/WideFormat.h"
#include "platform/WideString.h"
#include "videolog/Log.h"

namespace {

void BM_FormatWide(benchmark::State& state) {
  WCHAR buffer[512];
  for (auto _ : state) {
    size_t n = mav::platform::FormatWide(buffer, 512, u"%s(%i): error %s -> 0x%08x\r\n", u"MavStorageLocationManager",
                                         412, u"E:\\Video", 0x80070015u);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FormatWide);

void BM_CLogWrite(benchmark::State& state) {
  for (auto _ : state) XV::CLog().Write(u"%s(%i): error %s -> 0x%08x\r\n", u"Bench", 1, u"E:\\Video", 1u);
}
BENCHMARK(BM_CLogWrite);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/mavbench.XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("MAV_ROOT", root, 1);
  {
    CRegKey key;
    key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\Gatehold", KEY_WRITE);
    key.SetStringValue(u"LogFilePath", mav::platform::Utf8ToUtf16(std::string(root) + "/logs").c_str());
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
