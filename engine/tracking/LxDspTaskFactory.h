#pragma once

#include <cstddef>

#include "engine/chip/search/LxMeSoTaskFactory.h"

// Builds the search objects' channel adapter and the tasks of this folder in
// the search object's memory, started and registered for their channel.
// Kinds it does not build yet answer null, which the search object treats
// as a phase without a task.
class LxDspTaskFactory : public LxMeSoTaskFactory {
  public:
    LxDspChanAdapter* BuildAdapter(LxMeSrchObj& so, void* memory, size_t size) override;
    LxDspBase* BuildTask(const LxMeSoTaskParams& params, void* memory, size_t size,
                         LxDspChanAdapter* adapter) override;
};
