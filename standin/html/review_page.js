(function(){
var box=document.getElementById('loan-search'),status=document.getElementById('loan-search-status');
var section=document.getElementById('loans'),chunks=document.querySelectorAll('#loan-table .loan-chunk');
function lower(s){return s.replace(/[A-Z]/g,function(c){return c.toLowerCase();});}
var keys=[];
chunks.forEach(function(d){var t=d.firstChild,k=[];for(var i=0;i<t.tBodies.length;i++){var c=t.tBodies[i].rows[0].cells;k.push(lower(c[0].textContent+' '+c[1].textContent));}keys.push(k);});
document.getElementById('loan-search-box').hidden=false;
box.addEventListener('input',function(){
var q=lower(box.value.trim()),shown=0,all=0;
chunks.forEach(function(d,n){var t=d.firstChild,any=false;
for(var i=0;i<t.tBodies.length;i++){var hit=q===''||keys[n][i].indexOf(q)>=0;t.tBodies[i].hidden=!hit;if(hit){shown++;any=true;}all++;}
d.hidden=!any;});
// A few loans found are laid out at once, so the page is as long as they are.
section.classList.toggle('searching',q!==''&&shown<=2000);
status.textContent=q===''?'':shown+' of '+all+' loans shown';
});
window.addEventListener('beforeprint',function(){document.querySelectorAll('details').forEach(function(d){d.open=true;});});
})();
