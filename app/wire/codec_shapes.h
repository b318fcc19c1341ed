// The JSON shapes of the application's codecs of their own (core/json/shape.h), with the table
// walkers: a family whose records cross to the pages includes this before instantiating their
// shapes. Each says what its codec writes and reads.
#pragma once

#include "app/wire/input_codecs.h"
#include "app/wire/json_forms.h"
#include "core/json/shape_impl.h"

namespace tandrel {

// A number, written as null when it is not finite; read as a number only.
template <>
struct CodecShape<F32OrNullCodec> {
  static void shape(JsonShapes& s) { s.scalar(JsonShapes::Scalar::NumberOrNull); }
};

// A whole number, written plainly.
template <>
struct CodecShape<UsizeCodec> {
  static void shape(JsonShapes& s) { s.scalar(JsonShapes::Scalar::Number); }
};

// The page sends the written form of WaitingOn.
template <>
struct CodecShape<WaitingOnInputCodec> {
  static void shape(JsonShapes& s) { shape_of<WaitingOn>(s); }
};

}  // namespace tandrel
