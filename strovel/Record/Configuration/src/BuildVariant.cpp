#include <strovel/Configuration/BuildVariant.h>

#include <atomic>

namespace strovel {

namespace {
std::atomic<BuildVariant> variant{BuildVariant::current};
}  // namespace

BuildVariant buildVariant() { return variant.load(std::memory_order_relaxed); }

void setBuildVariant(BuildVariant value) { variant.store(value, std::memory_order_relaxed); }

}  // namespace strovel
