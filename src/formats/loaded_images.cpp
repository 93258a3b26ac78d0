/*
 * Holds one LoadedImages for the process, built at the first call and shared by reference.
 */
#include "formats/loaded_images.h"

namespace vz {

LoadedImages& ProcessImages() {
    static LoadedImages images;
    return images;
}

}  // namespace vz
