/*
 * Adapts the shared MossFormer2 network to the interface RemoveNoise calls, passing each batch on
 * unchanged. RemoveNoise cuts its windows by the interface's constants, so the asserts stop the
 * build if the network's sizes ever differ.
 */
#pragma once
// MossFormer2Model: the noise-removal model as the node's model.

#include <memory>

#include <vocalith/mossformer2/MossFormer2.h>

#include "speech_nodes/RemoveNoise.h"

namespace speech_nodes {

class MossFormer2Model : public NoiseRemovalModel {
 public:
  explicit MossFormer2Model(std::shared_ptr<vocalith::mossformer2::MossFormer2> model)
      : model_(std::move(model)) {}
  std::vector<float> enhance(const std::vector<std::vector<float>>& windows) override {
    return model_->enhance(windows);
  }

 private:
  std::shared_ptr<vocalith::mossformer2::MossFormer2> model_;
};

static_assert(NoiseRemovalModel::kWindow == vocalith::mossformer2::MossFormer2::kWindow);
static_assert(NoiseRemovalModel::kBatch == vocalith::mossformer2::MossFormer2::kBatch);

}  // namespace speech_nodes
