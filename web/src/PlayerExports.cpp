// The player's functions as the WebAssembly module exports them to JavaScript
// (web/player/tinysong.js), over the C interface. Plain numbers only cross the boundary: 64-bit
// frames travel as doubles (exact up to 2^53 frames), and records are written into static
// arrays whose addresses the script reads, a field per element, so no structure layout has to
// be known on the other side. One thread calls these: the module has only one.

#include "tinysong/tinysong_c.h"

#include <cstdlib>
#include <cstring>

#define TINYSONG_EXPORT(name) extern "C" __attribute__((export_name(#name))) // NOLINT

// The error of the last load (shared with BuiltinSongExport.cpp).
tinysong_error lastError{TINYSONG_OK, ""};

namespace {

// Position: frame, order, pattern, row, tick, speed, tempo, row position, ended, then the
// S3M's order, pattern, row and tick.
double positionValues[13];
// Row event: frame, order, pattern, row, tempo, speed, S3M order, pattern, row, S3M row start.
double rowValues[10];
uint8_t rowCells[TINYSONG_CHANNELS * 5];
// Info: the numbers of tinysong_info in its order after the name.
double infoValues[19];
// Seek snapshots: bytes per snapshot, interval, capacity, taken.
double snapshotValues[4];
char infoName[29];
tinysong_levels levels;

} // namespace

TINYSONG_EXPORT(ts_alloc) void* ts_alloc(size_t bytes)
{
    return std::malloc(bytes);
}

TINYSONG_EXPORT(ts_release) void ts_release(void* address)
{
    std::free(address);
}

TINYSONG_EXPORT(ts_load) tinysong_song* ts_load(const void* image, size_t size)
{
    return tinysong_load(image, size, &lastError);
}

TINYSONG_EXPORT(ts_error_code) int ts_error_code()
{
    return lastError.code;
}

TINYSONG_EXPORT(ts_error_message) const char* ts_error_message()
{
    return lastError.message;
}

TINYSONG_EXPORT(ts_free) void ts_free(tinysong_song* song)
{
    tinysong_free(song);
}

TINYSONG_EXPORT(ts_render_float) size_t ts_render_float(tinysong_song* song, float* interleaved, size_t frames)
{
    return tinysong_render_float(song, interleaved, frames);
}

TINYSONG_EXPORT(ts_render_int16) size_t ts_render_int16(tinysong_song* song, int16_t* interleaved, size_t frames)
{
    return tinysong_render_int16(song, interleaved, frames);
}

TINYSONG_EXPORT(ts_frame) double ts_frame(const tinysong_song* song)
{
    return double(tinysong_frame(song));
}

TINYSONG_EXPORT(ts_length_frames) double ts_length_frames(const tinysong_song* song)
{
    return double(tinysong_length_frames(song));
}

TINYSONG_EXPORT(ts_ended) int ts_ended(const tinysong_song* song, double latencyFrames)
{
    return tinysong_ended(song, int64_t(latencyFrames));
}

TINYSONG_EXPORT(ts_position) const double* ts_position(const tinysong_song* song, double latencyFrames)
{
    const tinysong_position p = tinysong_get_position(song, int64_t(latencyFrames));
    const double values[] = {double(p.frame),   double(p.order),     double(p.pattern),     double(p.row),
                             double(p.tick),    double(p.speed),     double(p.tempo),       p.row_position,
                             double(p.ended),   double(p.s3m_order), double(p.s3m_pattern), double(p.s3m_row),
                             double(p.s3m_tick)};
    std::memcpy(positionValues, values, sizeof values);
    return positionValues;
}

// 1 and the row in ts_row_values / ts_row_cells, or 0 when no row is due.
TINYSONG_EXPORT(ts_next_row) int ts_next_row(tinysong_song* song, double latencyFrames)
{
    tinysong_row_event event;
    if (!tinysong_next_row(song, &event, int64_t(latencyFrames)))
        return 0;
    const double values[] = {double(event.frame),        double(event.order),       double(event.pattern),
                             double(event.row),          double(event.tempo),       double(event.speed),
                             double(event.s3m_order),    double(event.s3m_pattern), double(event.s3m_row),
                             double(event.s3m_row_start)};
    std::memcpy(rowValues, values, sizeof values);
    for (int c = 0; c < TINYSONG_CHANNELS; ++c) {
        const tinysong_cell& cell = event.cells[c];
        const uint8_t bytes[] = {cell.note, cell.instrument, cell.volume, cell.command, cell.info};
        std::memcpy(rowCells + c * 5, bytes, 5);
    }
    return 1;
}

TINYSONG_EXPORT(ts_row_values) const double* ts_row_values()
{
    return rowValues;
}

TINYSONG_EXPORT(ts_row_cells) const uint8_t* ts_row_cells()
{
    return rowCells;
}

TINYSONG_EXPORT(ts_dropped_rows) double ts_dropped_rows(const tinysong_song* song)
{
    return double(tinysong_dropped_rows(song));
}

TINYSONG_EXPORT(ts_seek) int ts_seek(tinysong_song* song, double frame)
{
    return tinysong_seek(song, int64_t(frame)).code;
}

TINYSONG_EXPORT(ts_seek_to_row) int ts_seek_to_row(tinysong_song* song, int32_t order, int32_t row)
{
    return tinysong_seek_to_row(song, order, row).code;
}

TINYSONG_EXPORT(ts_prepare_seeking) int ts_prepare_seeking(tinysong_song* song)
{
    return tinysong_prepare_seeking(song).code;
}

TINYSONG_EXPORT(ts_set_seek_snapshots)
int ts_set_seek_snapshots(tinysong_song* song, double intervalFrames, double budgetBytes)
{
    return tinysong_set_seek_snapshots(song, int64_t(intervalFrames), int64_t(budgetBytes)).code;
}

TINYSONG_EXPORT(ts_seek_snapshots) const double* ts_seek_snapshots(const tinysong_song* song)
{
    const tinysong_seek_snapshots kept = tinysong_get_seek_snapshots(song);
    const double values[] = {double(kept.bytes_per_snapshot), double(kept.interval_frames), double(kept.capacity),
                             double(kept.taken)};
    std::memcpy(snapshotValues, values, sizeof values);
    return snapshotValues;
}

TINYSONG_EXPORT(ts_set_repeat_count) void ts_set_repeat_count(tinysong_song* song, int32_t count)
{
    tinysong_set_repeat_count(song, count);
}

TINYSONG_EXPORT(ts_set_channel_muted) int ts_set_channel_muted(tinysong_song* song, int32_t channel, int muted)
{
    return tinysong_set_channel_muted(song, channel, muted).code;
}

// 32 left peaks, then 32 right peaks.
TINYSONG_EXPORT(ts_levels) const float* ts_levels(const tinysong_song* song)
{
    levels = tinysong_get_channel_levels(song);
    return levels.left;
}

TINYSONG_EXPORT(ts_info) const double* ts_info(const tinysong_song* song)
{
    const tinysong_info i = tinysong_get_info(song);
    std::memcpy(infoName, i.name, sizeof infoName);
    const double values[] = {double(i.order_count),
                             double(i.initial_speed),
                             double(i.initial_tempo),
                             double(i.length_frames),
                             double(i.channel_count),
                             double(i.channel_mask),
                             double(i.song_muted_channels),
                             double(i.pattern_count),
                             double(i.instrument_count),
                             double(i.initial_global_volume),
                             double(i.master_volume),
                             double(i.stereo),
                             double(i.custom_image),
                             double(i.master_device),
                             double(i.audible),
                             double(i.from_s3m),
                             double(i.s3m_order_count),
                             double(i.s3m_initial_speed),
                             double(i.s3m_initial_tempo)};
    static_assert(sizeof values == sizeof infoValues);
    std::memcpy(infoValues, values, sizeof values);
    return infoValues;
}

TINYSONG_EXPORT(ts_info_name) const char* ts_info_name()
{
    return infoName;
}
