/*
 * Maps each handle kind to the kind text its Python handle class reports; a value outside the
 * enumerators leaves the switch and gets "unknown".
 */
#include "engine/handles.h"

namespace qv::engine {

const char* kind_text(HandleKind kind) {
    switch (kind) {
        case HandleKind::Template: return "template";
        case HandleKind::AssemblyState: return "assembly-state";
        case HandleKind::Workspace: return "materialization-workspace";
        case HandleKind::Occurrence: return "occurrence";
        case HandleKind::Edge: return "edge";
        case HandleKind::Overlay: return "overlay";
        case HandleKind::Record: return "record";
    }
    return "unknown";
}

}  // namespace qv::engine
