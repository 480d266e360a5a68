# placeholder until the rig lands
function(dizu_wine_test name)
endfunction()
