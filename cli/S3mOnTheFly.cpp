#include "S3mOnTheFly.h"

#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"

#include <exception>
#include <new>

namespace tinysong::cli {

bool packS3mOnTheFly(const std::vector<uint8_t>& file, std::vector<uint8_t>& image, std::vector<std::string>& warnings,
                     std::string& error)
{
    pack::Diagnostics diagnostics;
    try {
        image = pack::packSong(pack::readS3m(file, diagnostics), pack::PackConfig{}, diagnostics).image;
    } catch (const pack::PackError& failure) {
        error = failure.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory while packing it";
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    warnings = std::move(diagnostics.warnings);
    return error.empty();
}

} // namespace tinysong::cli
