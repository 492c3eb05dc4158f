#pragma once

// Heading from the gravity and magnetic-field vectors of the phone's
// sensors, as the heading estimator uses it.
class LxPeOrientation {
  public:
    // Rows: east (field x gravity, normalised), north, up (gravity,
    // normalised). False when the two vectors are too close to parallel.
    static bool GetRotationMatrix(float R[9], const float a[3], const float m[3]);
    static float GetAzimuth(const float R[9]);
    // Radians; 0 when no matrix can be formed.
    static float AzimuthFromAccMag(const float a[3], const float m[3]);
};
