// The undo log. A step is packed as its kind, its identity and its four names.
#include "bundle/undo_log.h"

namespace qlx {

// Fields are packed in a fixed order (kind, the four identity numbers, then the four strings), and
// forEach reads them back in exactly this order, so a new field must go at the same position in
// both.
void UndoLog::add(const UndoStep& step) {
    std::string packed;
    // Reserves the four strings' sizes plus a margin for the fixed fields, so packing a step
    // usually allocates once.
    packed.reserve(64 + step.root.size() + step.folder.size() + step.name.size() + step.keptName.size());
    packValue(packed, step.kind);
    packValue(packed, step.identity.device);
    packValue(packed, step.identity.inode);
    packValue(packed, step.identity.size);
    packValue(packed, step.identity.modifiedNanoseconds);
    packString(packed, step.root);
    packString(packed, step.folder);
    packString(packed, step.name);
    packString(packed, step.keptName);
    steps_.add(packed);
}

bool UndoLog::forEach(const std::function<void(const UndoStep&)>& visit, bool newestFirst) const {
    // One step is reused for every record and each field is overwritten before visit, so visit
    // must copy whatever it keeps past its call.
    UndoStep step;
    return steps_.forEach(
        [&](std::string_view record) {
            RecordFields fields{record};
            fields.get(step.kind);
            fields.get(step.identity.device);
            fields.get(step.identity.inode);
            fields.get(step.identity.size);
            fields.get(step.identity.modifiedNanoseconds);
            fields.get(step.root);
            fields.get(step.folder);
            fields.get(step.name);
            fields.get(step.keptName);
            visit(step);
        },
        newestFirst);
}

}  // namespace qlx
