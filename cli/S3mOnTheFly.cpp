/*
 * Runs the S3M reader and packer in memory with default settings, mapping their exceptions onto a
 * packing outcome and an error message.
 */
#include "S3mOnTheFly.h"

#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"

#include <exception>
#include <new>

namespace tinysong::cli {

S3mPacking packS3mOnTheFly(const std::vector<uint8_t>& file, std::vector<uint8_t>& image,
                           std::vector<std::string>& warnings, std::string& error)
{
    pack::Diagnostics diagnostics;
    S3mPacking outcome = S3mPacking::failed;
    try {
        image = pack::packSong(pack::readS3m(file, diagnostics), pack::PackConfig{}, diagnostics).image;
        outcome = S3mPacking::packed;
    } catch (const pack::PackError& failure) {
        error = failure.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        outcome = S3mPacking::outOfMemory;
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    // Warnings are handed back whatever the outcome, including after a failure.
    warnings = std::move(diagnostics.warnings);
    return outcome;
}

} // namespace tinysong::cli
