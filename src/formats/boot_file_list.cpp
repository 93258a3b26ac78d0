/*
 * Sorts a list of image files by kind, refuses lists that do not fit together, and loads the boot
 * images into LoadedImages. LoadListedBootFiles runs the whole path: SortListedFiles classifies
 * the files, the counts per kind are checked, and then the boot images come either from one
 * combined image or from three separate files. Each step relies on the one before, as the loaders
 * take the first entry of a list and leave it to the earlier checks that there is no second.
 * Refusals made here go through Refuse, which shows the message and, given a selector, marks the
 * rows at fault.
 */
#include "formats/boot_file_list.h"

#include <utility>

#include "catalogue/message_catalogue.h"
#include "formats/combined_image.h"
#include "formats/partition_table.h"
#include "platform/file.h"

namespace vz {

namespace {

// Shows text and returns it as the failure.
Failure Refuse(Reporter& reporter, std::string text, Fault fault = Fault::BadInput) {
    // Shown before the text is moved into the failure, which leaves it unusable here.
    reporter.ShowMessage(text);
    return Fail(fault, std::move(text));
}

// This overload and the next let the Refuse template take either a path or a kind as its rows; the
// argument's type picks the call.
void SelectRows(RowSelector& selector, const std::string& path) {
    selector.SelectRowByPath(path);
}
void SelectRows(RowSelector& selector, ImageKind kind) {
    selector.SelectRowsOfKind(kind);
}

// The same, then the rows of the refused file or kind selected.
template <typename Rows>
Failure Refuse(Reporter& reporter, std::string text, RowSelector* selector, const Rows& rows,
               Fault fault = Fault::BadInput) {
    // With three arguments this reaches the plain Refuse, since the template needs a selector and
    // rows as well. The inner call shows the message before any row is selected.
    Failure refused = Refuse(reporter, std::move(text), fault);
    if (selector != nullptr) SelectRows(*selector, rows);
    return refused;
}

using KindList = std::vector<std::string> ListedFiles::*;

// The list of each boot kind; NV members of both images share one, other files have none.
constexpr std::pair<ImageKind, KindList> kKindLists[] = {
    {ImageKind::Combined, &ListedFiles::combined},
    {ImageKind::TLoader, &ListedFiles::tloader},
    {ImageKind::TBoot, &ListedFiles::tboot},
    {ImageKind::PartitionTable, &ListedFiles::partitionTable},
    {ImageKind::ProductIni, &ListedFiles::productIni},
    {ImageKind::ImagefsImage, &ListedFiles::imagefsImage},
    {ImageKind::NvrofsImage, &ListedFiles::nvrofsImage},
    {ImageKind::ImagefsMember, &ListedFiles::nvMembers},
    {ImageKind::NvrofsMember, &ListedFiles::nvMembers},
};

// Gives nullptr for a kind without a list of its own, such as Other, so a caller that may pass any
// kind has to test the result.
KindList ListOfKind(ImageKind kind) {
    for (const auto& [listed, list] : kKindLists) {
        if (listed == kind) return list;
    }
    return nullptr;
}

// The two image kinds named here also have a list of their own, so such a file is entered twice by
// SortListedFiles, while an Other file appears only among the images.
bool WrittenAsImage(ImageKind kind) {
    return kind == ImageKind::Other || kind == ImageKind::ImagefsImage ||
           kind == ImageKind::NvrofsImage;
}

struct UniqueKind {
    ImageKind kind;
    const char* name;
};

// Download yields six kinds, EraseOrGetInfo three and any other rule set four. Combined is left
// out because LoadListedBootFiles checks it with a message of its own, and the NV members because
// several of them are allowed.
std::vector<UniqueKind> UniqueKinds(ListRules rules) {
    const bool tbootName = rules == ListRules::Download || rules == ListRules::Merge;
    std::vector<UniqueKind> kinds = {{ImageKind::TLoader, "TLoader"},
                                     {ImageKind::TBoot, tbootName ? "TBoot" : "UBoot"},
                                     {ImageKind::PartitionTable, "Partition"}};
    if (rules != ListRules::EraseOrGetInfo) kinds.push_back({ImageKind::ProductIni, "product.ini"});
    if (rules == ListRules::Download) {
        kinds.push_back({ImageKind::ImagefsImage, "ap_imagefs"});
        kinds.push_back({ImageKind::NvrofsImage, "ap_nvrofs"});
    }
    return kinds;
}

// The position counts from 1 over the whole list, so a combined image listed second is refused
// before it is opened here.
Status LoadCombinedFile(const std::string& combined, int position, ListRules rules,
                        LoadedImages& images, Reporter& reporter, RowSelector* selector) {
    if (position != 1) return Refuse(reporter, Msg(msg::kCombinedImageFirst), selector, combined);
    if (rules == ListRules::Download) {
        // Only a download verifies the image before loading it. The entries are checked only once
        // the image itself has passed, and both failures end in the same message but keep their
        // own fault.
        Status valid = images.shared ? images.shared->VerifyCombinedOnce(combined, reporter)
                                     : VerifyCombinedImage(combined, reporter);
        if (valid) valid = CheckCombinedEntries(combined, reporter);
        if (!valid) {
            return Refuse(reporter, Msg(msg::kCombinedImageInvalid), selector, combined,
                          valid.fault());
        }
    }
    if (Status loaded = LoadCombinedBootImages(combined, images, reporter); !loaded) {
        return Refuse(reporter, Msg(msg::kCombinedImageLoadFailed), selector, combined,
                      loaded.fault());
    }
    return {};
}

}  // namespace

// Stops at the first file that is refused, so no partly sorted list reaches the caller.
Result<ListedFiles> SortListedFiles(const std::vector<std::string>& files, Reporter& reporter,
                                    RowSelector* selector, const ListedFileCheck& check) {
    ListedFiles listed;
    int position = 0;
    for (const std::string& path : files) {
        ++position;
        // Anything but a regular file is turned away here, so a folder gets the same message as a
        // missing path.
        if (platform::KindOfPath(path) != platform::PathKind::Regular) {
            return Refuse(reporter, MsgF(msg::kDoesNotExist, path.c_str()), selector, path);
        }
        const ImageKind kind = ClassifyImageFile(path);
        if (check) {
            // A failure of check is returned as it is, without Refuse: no message is shown and no
            // row selected here, so whatever the user is to see must come from check.
            if (Status checked = check(path, kind); !checked) return checked.failure();
        }
        if (const KindList list = ListOfKind(kind)) (listed.*list).push_back(path);
        if (WrittenAsImage(kind)) listed.images.push_back(path);
        // With several combined images the last position wins, which does not matter to
        // LoadListedBootFiles, as it refuses such a list.
        if (kind == ImageKind::Combined) listed.combinedPosition = position;
    }
    return listed;
}

Status RefuseDuplicateBootFiles(const ListedFiles& listed, ListRules rules, Reporter& reporter,
                                RowSelector* selector) {
    for (const UniqueKind& unique : UniqueKinds(rules)) {
        // The result of ListOfKind is used without a test for null, so every kind that UniqueKinds
        // returns must have an entry in kKindLists. The first repeated kind in the order of
        // UniqueKinds is the one reported.
        if ((listed.*ListOfKind(unique.kind)).size() > 1) {
            return Refuse(reporter, MsgF(msg::kBootFileKindRepeated, unique.name), selector,
                          unique.kind);
        }
    }
    return {};
}

Status LoadSeparateBootFiles(const ListedFiles& listed, LoadedImages& images, Reporter& reporter,
                             RowSelector* selector) {
    // All three files must be listed before the first is loaded. No row is selected, since the
    // fault is a file that is not there.
    if (listed.tloader.empty() || listed.tboot.empty() || listed.partitionTable.empty()) {
        return Refuse(reporter, Msg(msg::kBootFilesNotSelected));
    }
    const std::string& tloader = listed.tloader.front();
    // The files are loaded in turn and the first failure ends it; nothing here takes back what
    // earlier steps put into images. The refusal replaces the text but passes on the loader's
    // fault.
    if (Status loaded = LoadTLoaderFile(tloader, images, reporter); !loaded) {
        return Refuse(reporter, Msg(msg::kTLoaderLoadFailed), selector, tloader, loaded.fault());
    }
    const std::string& tboot = listed.tboot.front();
    if (Status loaded = LoadTBootFile(tboot, images, reporter); !loaded) {
        return Refuse(reporter, Msg(msg::kTBootLoadFailed), selector, tboot, loaded.fault());
    }
    const std::string& partition = listed.partitionTable.front();
    if (Status loaded = LoadPartitionFile(partition, images.partitionTable, reporter); !loaded) {
        return Refuse(reporter, Msg(msg::kPartitionLoadFailed), selector, partition,
                      loaded.fault());
    }
    return {};
}

Status LoadListedBootFiles(const std::vector<std::string>& files, ListRules rules,
                           LoadedImages& images, Reporter& reporter, ListedFiles* listedOut,
                           RowSelector* selector) {
    Result<ListedFiles> listed = SortListedFiles(files, reporter, selector);
    if (!listed) return listed.failure();
    if (listed->combined.size() > 1) {
        return Refuse(reporter, Msg(msg::kOneCombinedImageOnly), selector, ImageKind::Combined);
    }
    if (Status unique = RefuseDuplicateBootFiles(*listed, rules, reporter, selector); !unique) {
        return unique;
    }
    // At most one combined image is left at this point. When there is one, the boot images come
    // from it alone, and separate boot files in the list are sorted but not loaded here.
    const Status loaded = listed->combined.size() == 1
                              ? LoadCombinedFile(listed->combined.front(), listed->combinedPosition,
                                                 rules, images, reporter, selector)
                              : LoadSeparateBootFiles(*listed, images, reporter, selector);
    if (!loaded) return loaded;
    // Moved only now, because the loaders above read their paths from it by reference. After a
    // failure the caller's *listedOut is unchanged.
    if (listedOut != nullptr) *listedOut = std::move(*listed);
    return {};
}

}  // namespace vz
