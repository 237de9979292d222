// Inside the lab the search's tours go to whoever runs the search: census_tour
// forwards each one here.
#pragma once

extern void (*tour_sink)(const int* path);
