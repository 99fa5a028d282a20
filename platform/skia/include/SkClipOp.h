/*
 * Clip operations taken by the canvas's clipRect, whose default is kIntersect.
 */
#pragma once

enum class SkClipOp : int {
    kDifference = 0,
    kIntersect = 1,
};
