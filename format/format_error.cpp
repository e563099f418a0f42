/*
 * Maps each FormatError to its enumerator's spelling for printing. Every enumerator has its own
 * case that returns. The fallback "unknown" is reached only for a value outside the enumeration,
 * such as one cast from an out-of-range integer. Adding an enumerator without a case here would
 * also fall through to "unknown".
 */
#include "format/format_error.h"

namespace qlx {

const char* formatErrorName(FormatError error) {
    switch (error) {
        case FormatError::Truncated:
            return "Truncated";
        case FormatError::BadStartMarker:
            return "BadStartMarker";
        case FormatError::BadDataMarker:
            return "BadDataMarker";
        case FormatError::BadEndMarker:
            return "BadEndMarker";
        case FormatError::NegativeCount:
            return "NegativeCount";
        case FormatError::TableDoesNotFit:
            return "TableDoesNotFit";
        case FormatError::NegativeSize:
            return "NegativeSize";
        case FormatError::SizesDoNotAddUp:
            return "SizesDoNotAddUp";
        case FormatError::BadMagic:
            return "BadMagic";
        case FormatError::PadCountMismatch:
            return "PadCountMismatch";
        case FormatError::BodyLengthMismatch:
            return "BodyLengthMismatch";
        case FormatError::BadTrailerMagic:
            return "BadTrailerMagic";
        case FormatError::TrailerSizeOutOfRange:
            return "TrailerSizeOutOfRange";
    }
    return "unknown";
}

}  // namespace qlx
